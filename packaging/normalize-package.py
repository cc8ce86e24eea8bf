#!/usr/bin/env python3
"""Takes out of a package what CPack copies from the machine and the user that
made it, so that the same files give the same bytes wherever they are packed.

A zip is rewritten: the same entries in the same order, with the same bytes
and Unix modes, every time SOURCE_DATE_EPOCH (in UTC), and no extra fields
(CPack's archiver records the uid and gid of whoever runs it in them).

A .deb (an ar archive) keeps its members; their headers get the mode, owner
and time dpkg-deb writes: 100644, 0/0, SOURCE_DATE_EPOCH (CPack takes the
mode from files it wrote under the builder's umask)."""
import os
import sys
import time
import zipfile

AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60


def normalize_zip(path, epoch):
    # DOS times are two-second steps from 1980 on.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    temporary = path + ".normalizing"
    with zipfile.ZipFile(temporary, "w") as target:
        for info, data in entries:
            clean = zipfile.ZipInfo(info.filename, date_time=stamp)
            clean.create_system = 3
            clean.external_attr = info.external_attr & 0xFFFF0010
            clean.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            target.writestr(clean, data, compresslevel=9)
    os.replace(temporary, path)


def normalize_ar(path, epoch):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if not data.startswith(AR_MAGIC):
        sys.exit("%s: not an ar archive" % path)
    at = len(AR_MAGIC)
    while at < len(data):
        header = data[at : at + AR_HEADER]
        if len(header) != AR_HEADER or header[58:60] != b"`\n":
            sys.exit("%s: bad ar member header at byte %d" % (path, at))
        size = int(header[48:58].decode("ascii"))
        # mtime[12] uid[6] gid[6] mode[8] after the 16-byte name.
        fields = b"%-12d%-6d%-6d%-8s" % (epoch, 0, 0, b"100644")
        data[at + 16 : at + 48] = fields
        at += AR_HEADER + size + (size & 1)
    with open(path + ".normalizing", "wb") as f:
        f.write(data)
    os.replace(path + ".normalizing", path)


def main(path, epoch_text):
    if not epoch_text.isdigit():
        sys.exit("SOURCE_DATE_EPOCH is not set: %s would carry the build's times" % path)
    epoch = int(epoch_text)
    if path.endswith(".zip"):
        normalize_zip(path, epoch)
    elif path.endswith(".deb"):
        normalize_ar(path, epoch)
    else:
        sys.exit("%s: neither a zip nor a .deb" % path)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: normalize-package.py PACKAGE SOURCE_DATE_EPOCH")
    main(sys.argv[1], sys.argv[2])
