#!/usr/bin/env python3
"""Writes korvanta.html: the page's shell with the core's script (the page's
own script and the WebAssembly module inside it) inline, and Korvanta's
artwork as data: URLs: the About picture (res/about.bmp, the banner on
white) for the header, and the 32 px, 32-bit entry of res/korvanta.ico as a
one-entry icon for the tab. Nothing else is read; the output depends on
the inputs' bytes only.

    assemble_page.py SHELL RES_DIR SCRIPT OUT
"""

import base64
import struct
import sys


def data_url(kind, data):
    return "data:%s;base64,%s" % (kind, base64.b64encode(data).decode("ascii"))


def icon_entry(ico, size, bits):
    """A one-entry .ico of the entry of `size` px and `bits` bits per pixel."""
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if reserved != 0 or kind != 1:
        sys.exit("not an icon file")
    for i in range(count):
        entry = ico[6 + 16 * i : 22 + 16 * i]
        width, height = entry[0] or 256, entry[1] or 256
        planes, entry_bits, length, offset = struct.unpack("<HHII", entry[4:16])
        if (width, height, entry_bits) == (size, size, bits):
            header = struct.pack("<HHH", 0, 1, 1) + entry[:12] + struct.pack("<I", 22)
            return header + ico[offset : offset + length]
    sys.exit("no %d px, %d-bit entry in the icon" % (size, bits))


def main():
    shell_path, res, script_path, out_path = sys.argv[1:5]
    with open(shell_path, encoding="utf-8") as f:
        shell = f.read()
    with open(res + "/about.bmp", "rb") as f:
        banner = f.read()
    with open(res + "/korvanta.ico", "rb") as f:
        icon = icon_entry(f.read(), 32, 32)
    with open(script_path, encoding="utf-8") as f:
        script = f.read()
    # An inline script ends at the first "</script", whatever follows.
    if "</script" in script.lower():
        sys.exit("%s holds </script: it cannot stand inline" % script_path)
    for key, value in (
        ("@KORVANTA_BANNER@", data_url("image/bmp", banner)),
        ("@KORVANTA_ICON@", data_url("image/x-icon", icon)),
        ("@KORVANTA_SCRIPT@", "<script>\n" + script + "</script>"),
    ):
        if key not in shell:
            sys.exit("%s is not in %s" % (key, shell_path))
        shell = shell.replace(key, value)
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(shell)


if __name__ == "__main__":
    main()
