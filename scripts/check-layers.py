#!/usr/bin/env python3
"""Fails, naming the file and line, when a product source includes a header of
a layer above its own.

The layers, lowest first: `platform/` (the system's adapters: files, paths,
folders, console, hashing, threads, signals), `analysis/` (the image format),
then the programs over them: `cli/`, `ui/` (with `res/`) and `tools/`, which
do not include each other, and `web/`, which reuses the command line's
reports (one JSON writer, one map picture). Inside `cli/`, the dispatcher (`cli_run.h`)
sits above the commands: only `main.cpp` and `cli_run.cpp` include it.

Includes are written without a folder (`#include "image_file.h"`), so each
name is looked up among the product folders' headers; a name found in two of
them is an error too, since the build would pick one silently. Tests,
benchmarks and fuzz targets may include anything and are not read.
"""

import argparse
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Each folder and the folders whose headers it may include.
ALLOWED = {
    "platform": {"platform"},
    "analysis": {"analysis", "platform"},
    "cli": {"cli", "analysis", "platform"},
    "ui": {"ui", "res", "analysis", "platform"},
    "res": {"res", "ui"},
    "web": {"web", "cli", "analysis", "platform"},
    "tools": {"tools", "analysis", "platform"},
}

# Headers that only the named files of their folder may include.
TOP_HEADERS = {"cli/cli_run.h": {"cli/main.cpp", "cli/cli_run.cpp"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = ("*.h", "*.cpp", "*.c", "*.rc")


def header_homes():
    homes = {}
    for folder in ALLOWED:
        for path in sorted((ROOT / folder).glob("*.h")):
            homes.setdefault(path.name, []).append(folder)
    return homes


def main():
    global ROOT
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=ROOT, help="the tree to check")
    ROOT = parser.parse_args().root.resolve()
    homes = header_homes()
    problems = []
    for name, folders in sorted(homes.items()):
        if len(folders) > 1:
            problems.append("%s: a header of that name in %s" % (name, " and ".join(folders)))
    for folder, allowed in ALLOWED.items():
        for pattern in SOURCES:
            for path in sorted((ROOT / folder).glob(pattern)):
                rel = path.relative_to(ROOT).as_posix()
                text = path.read_text(encoding="utf-8", errors="replace")
                for number, line in enumerate(text.splitlines(), 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    name = Path(match.group(1)).name
                    where = homes.get(name)
                    if not where:
                        continue  # generated (version.h, ...) or a system header
                    home = where[0]
                    if home not in allowed:
                        problems.append(
                            "%s:%d: includes %s/%s, a layer above %s/"
                            % (rel, number, home, name, folder)
                        )
                    header = "%s/%s" % (home, name)
                    if header in TOP_HEADERS and rel not in TOP_HEADERS[header]:
                        problems.append(
                            "%s:%d: includes %s, which only %s may include"
                            % (rel, number, header, " and ".join(sorted(TOP_HEADERS[header])))
                        )
    if problems:
        print("check-layers: an include that runs up a layer:", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 1
    print("check-layers: every include runs down or across its own layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
