#!/usr/bin/env python3
"""The manual page of korvanta-cli: groff and man render it without a
warning, it has the conventional sections in order, and it names every
option that the program's --help texts name.

    check_man_page.py --man korvanta-cli.1 --cli PROGRAM
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

SECTIONS = [
    "NAME",
    "SYNOPSIS",
    "DESCRIPTION",
    "COMMANDS",
    "OPTIONS",
    "EXIT STATUS",
    "EXAMPLES",
    "SEE ALSO",
]
COMMANDS = ["info", "extract", "diff", "map", "scan"]
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--man", required=True)
    ap.add_argument("--cli", required=True)
    a = ap.parse_args()
    failures = []

    # groff with every warning; nothing may be said.
    lint = run(["groff", "-ww", "-z", "-man", a.man])
    if lint.returncode != 0 or lint.stderr:
        failures.append("groff -ww -z -man warns:\n" + lint.stderr)

    # man -l, as a reader opens it; its own warnings too.
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    if shutil.which("man"):
        shown = run(["man", "--warnings", "-l", a.man], env=env)
        if shown.returncode != 0 or shown.stderr or "korvanta-cli" not in shown.stdout:
            failures.append("man -l: exit %d\n%s" % (shown.returncode, shown.stderr))
    else:
        print("note: no man program; groff alone rendered the page")

    text = run(["groff", "-man", "-Tascii", "-P-cbou", a.man]).stdout
    headings = [
        line.strip()
        for line in text.splitlines()
        if line.strip() in SECTIONS and not line.startswith(" ")
    ]
    if headings != SECTIONS:
        failures.append("sections %s, expected %s" % (headings, SECTIONS))

    helps = [run([a.cli, "--help"]).stdout] + [run([a.cli, c, "--help"]).stdout for c in COMMANDS]
    options = sorted({o for h in helps for o in OPTION.findall(h)})
    if len(options) < 6:
        failures.append("found only %s in the --help texts" % options)
    words = set(OPTION.findall(text))
    for option in options:
        if option not in words:
            failures.append("%s is in --help but not in the manual page" % option)
    for command in COMMANDS:
        if not re.search(r"^\s+%s\b" % command, text, re.M):
            failures.append("the command %s has no entry" % command)

    for f in failures:
        print("FAIL: " + f)
    print("options of --help checked: " + " ".join(options))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
