#!/usr/bin/env python3
"""The terminal examples of the README and docs/command-line.md are real: each
indented block that holds `$ COMMAND` lines is run, command by command, with
bash in a scratch folder that holds a copy of samples/ (the blocks of one file
share it, so a file one block makes is there for the next), korvanta-cli on
the PATH, stdout and stderr together; what follows each command in the block
is what it must print. A line `...` stands for any lines; a scan's time,
`in 0.03 s`, is compared as `in N s`.

    doc_examples.py --cli PROGRAM --samples DIR FILE.md...
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIME = re.compile(r"in \d+\.\d\d s$")


def examples(text):
    """Each indented block that has a `$ ` line, as [(command, [expected lines])]."""
    blocks, current = [], []
    for line in text.split("\n") + [""]:
        if line.startswith("    ") or (line == "" and current and current[-1] != ""):
            current.append(line[4:] if line.startswith("    ") else "")
            continue
        if current:
            blocks.append(current)
        current = []
    found = []
    for block in blocks:
        while block and block[-1] == "":
            block.pop()
        if not any(ln.startswith("$ ") for ln in block):
            continue
        steps = []
        for line in block:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            elif steps:
                steps[-1][1].append(line)
        found.append(steps)
    return found


def matches(expected, got):
    """Lines with `...` as any number of lines, times masked."""
    expected = [TIME.sub("in N s", ln) for ln in expected]
    got = [TIME.sub("in N s", ln) for ln in got]
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and got[0] == expected[0] and matches(expected[1:], got[1:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--samples", required=True)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    env = dict(
        os.environ,
        PATH=os.path.dirname(os.path.abspath(a.cli)) + os.pathsep + os.environ.get("PATH", ""),
        LC_ALL="C.UTF-8",
    )
    failures, run = [], 0
    for path in a.files:
        with open(path, encoding="utf-8") as f:
            blocks = examples(f.read())
        scratch = tempfile.mkdtemp(prefix="korvanta-doc-")
        try:
            shutil.copytree(a.samples, os.path.join(scratch, "samples"))
            for steps in blocks:
                for command, expected in steps:
                    proc = subprocess.run(
                        ["bash", "-c", "{ %s\n} 2>&1" % command],
                        cwd=scratch,
                        env=env,
                        stdout=subprocess.PIPE,
                        timeout=300,
                    )
                    got = proc.stdout.decode("utf-8", "replace").split("\n")
                    if got and got[-1] == "":
                        got.pop()
                    while expected and expected[-1] == "":
                        expected.pop()
                    run += 1
                    if not matches(expected, got):
                        failures.append(
                            "%s: $ %s\n--- the file says\n%s\n--- the program "
                            "printed\n%s"
                            % (os.path.basename(path), command, "\n".join(expected), "\n".join(got))
                        )
        finally:
            shutil.rmtree(scratch, True)
    for f in failures:
        print("FAIL: " + f + "\n")
    print("%d commands run, %d differ" % (run, len(failures)))
    if run == 0:
        print("FAIL: no example found")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
