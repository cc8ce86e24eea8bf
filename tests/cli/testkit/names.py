"""File names as the program shows them: the names a file may have on the
platform, and their text, JSON and SVG forms.
"""
from testkit import program


def unicode_names():
    """(label, name as bytes): every name a file may have on the platform. The
    control characters and the byte that is not UTF-8 are Linux names only:
    Windows allows neither."""
    names = [
        ("cyrillic", "прошивка.bin"),
        ("greek", "ΑΒΓ δοκιμή.bin"),
        ("cjk", "固件映像.bin"),
        ("emoji beyond U+FFFF", "dump \U0001F4E1.bin"),
        ("space", "my dump.bin"),
        ("C1 control", "c1\u0085x.bin"),
    ]
    names = [(label, name.encode("utf-8")) for label, name in names]
    if not program.ON_WINDOWS:
        names += [
            ("C0 control", b"ctl\x01name.bin"),
            ("newline", b"two\nlines.bin"),
            ("backslash", b"back\\slash.bin"),
            ("invalid byte", b"bad\xffname.bin"),
            ("cut sequence", b"cut\xd0.bin"),
        ]
    return names


def name_text(name):
    """A name as a Python program sees it (os.fsdecode): a byte that is not
    UTF-8 becomes a lone surrogate U+DC80-U+DCFF."""
    return name.decode("utf-8", "surrogateescape")


def shown_name(name, invalid=lambda byte: "\\x%02X" % byte):
    """The name in text output: characters as they are; control characters
    and '\\' (not on Windows, where it separates folders) as \\xNN of each
    of their bytes; a byte that is not UTF-8 as `invalid` makes it (\\xNN)."""
    out = []
    for c in name_text(name):
        if 0xDC80 <= ord(c) <= 0xDCFF:
            out.append(invalid(ord(c) - 0xDC00))
        elif ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or (c == "\\" and not program.ON_WINDOWS):
            out.extend("\\x%02X" % b for b in c.encode("utf-8"))
        else:
            out.append(c)
    return "".join(out)


def json_name(name):
    """The name as JSON carries it: each byte that is not UTF-8 as U+FFFD."""
    return "".join("\ufffd" if 0xDC80 <= ord(c) <= 0xDCFF else c for c in name_text(name))


def svg_text(name):
    """The name in the SVG: as in text output, but U+FFFD for a byte that is
    not UTF-8, so the XML stays valid UTF-8."""
    return shown_name(name, lambda byte: "\ufffd")
