#!/usr/bin/env python3
"""The bash completion of korvanta-cli, through bash itself: the script made
at build time is sourced, COMP_WORDS set as bash sets them on <TAB>, and what
the function puts in COMPREPLY checked; and it offers, for each command, the
options that command's --help names.

    completion_check.py --completion korvanta-cli.bash --cli PROGRAM
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

COMPLETION = None
CLI = None
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)")
COMMANDS = ["info", "extract", "diff", "map", "scan", "normalize"]


def complete(line, cwd):
    """The words bash offers for `line` (the cursor at its end)."""
    words = line.split(" ")
    script = (
        "source %s\nCOMP_WORDS=(%s)\nCOMP_CWORD=%d\nCOMP_LINE=%s\nCOMP_POINT=%d\n"
        "_korvanta_cli\nprintf '%%s\\n' \"${COMPREPLY[@]}\"\n"
        % (
            shlex.quote(COMPLETION),
            " ".join(shlex.quote(w) for w in words),
            len(words) - 1,
            shlex.quote(line),
            len(line),
        )
    )
    proc = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", script],
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        timeout=60,
    )
    if proc.returncode != 0 or proc.stderr:
        raise AssertionError("bash: exit %d: %s" % (proc.returncode, proc.stderr))
    return sorted(w for w in proc.stdout.split("\n") if w)


class CompletionTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvanta-completion-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.mkdir(os.path.join(self.dir, "outdir"))
        for name in ("one.bin", "other.bin"):
            open(os.path.join(self.dir, name), "wb").close()

    def test_what_tab_offers(self):
        cases = [
            ("korvanta-cli sc", ["scan"]),
            ("korvanta-cli normalize x.bin y.bin --sw", ["--swap16", "--swap32"]),
            ("korvanta-cli ", COMMANDS + ["help"]),
            ("korvanta-cli he", ["help"]),
            ("korvanta-cli help no", ["normalize"]),
            ("korvanta-cli --q", ["--quiet"]),
            ("korvanta-cli info x.bin --j", ["--json"]),
            ("korvanta-cli info x.bin --s", []),
            ("korvanta-cli map x.bin --s", ["--svg"]),
            ("korvanta-cli scan . --p", ["--progress"]),
            ("korvanta-cli scan . -j ", []),
            ("korvanta-cli -o outdir extract x.bin --al", ["--all"]),
            ("korvanta-cli extract x.bin -o ", ["outdir"]),
            ("korvanta-cli info o", ["one.bin", "other.bin", "outdir"]),
            ("korvanta-cli diff one.bin ot", ["other.bin"]),
            ("korvanta-cli frobnicate --", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(complete(line, self.dir), sorted(expected))

    def test_each_command_completes_the_options_of_its_help(self):
        general = set(OPTION.findall(run_help([])))
        for command in COMMANDS:
            with self.subTest(command=command):
                offered = set(complete("korvanta-cli %s x -" % command, self.dir))
                named = set(OPTION.findall(run_help([command])))
                named -= {"-", "-print0"}  # find's option, named in scan's help
                self.assertLessEqual(named, offered, "in --help, not completed")
                self.assertLessEqual(offered, named | general, "completed, not in any --help")


def run_help(words):
    proc = subprocess.run([CLI] + words + ["--help"], stdout=subprocess.PIPE, text=True, timeout=60)
    return proc.stdout


def main():
    global COMPLETION, CLI
    parser = argparse.ArgumentParser()
    parser.add_argument("--completion", required=True)
    parser.add_argument("--cli", required=True)
    args, rest = parser.parse_known_args()
    COMPLETION = os.path.abspath(args.completion)
    CLI = os.path.abspath(args.cli)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
