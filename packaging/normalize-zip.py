#!/usr/bin/env python3
"""Rewrites a zip so that it holds nothing of the machine or the user that
made it: the same entries in the same order, with the same bytes and Unix
modes, every time SOURCE_DATE_EPOCH (in UTC), and no extra fields (CPack's
archiver records the builder's uid and gid in them)."""
import os
import sys
import time
import zipfile


def main(path, epoch):
    # DOS times are two-second steps from 1980 on.
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]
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


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: normalize-zip.py ZIP SOURCE_DATE_EPOCH")
    main(sys.argv[1], sys.argv[2])
