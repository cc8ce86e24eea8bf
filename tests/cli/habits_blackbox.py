#!/usr/bin/env python3
"""Black-box tests of korvanta-cli as people expect a command line to behave:
mistakes answered in a few lines with the nearest name, `help`, `-V`, `-q`,
an IMAGE read from standard input, and cut dumps named by hints.

    habits_blackbox.py --cli PROGRAM [--maker PROGRAM] [--emulator EMU]
                       [--samples DIR] [unittest names...]
"""
import argparse
import glob
import json
import os
import subprocess
import sys
import time
import unittest

from testkit import program, reference
from testkit.images import model_image
from testkit.program import CliCase

COMMANDS = ["info", "extract", "diff", "map", "scan", "normalize"]


class MistakeTests(CliCase):
    def test_mistakes_take_one_to_three_lines(self):
        """(arguments, the first line after 'korvanta-cli: ', the command the
        Try line names)."""
        name = self.write("img.bin", model_image(2))
        cases = [
            (["scna", name], "'scna' is not a command; did you mean 'scan'?", None),
            (
                ["nromalize", name, "o"],
                "'nromalize' is not a command; did you mean 'normalize'?",
                None,
            ),
            (["mpa", name], "'mpa' is not a command; did you mean 'map'?", None),
            (["hepl"], "'hepl' is not a command; did you mean 'help'?", None),
            (
                ["nrmalise", name, "o"],
                "'nrmalise' is not a command; did you mean 'normalize'?",
                None,
            ),
            (["info", name, "--qiut"], "unknown option '--qiut'; did you mean '--quiet'?", "info"),
            (["frobnicate", name], "'frobnicate' is not a command", None),
            (["info", name, "--josn"], "unknown option '--josn'; did you mean '--json'?", "info"),
            (
                ["scan", name, "--prgress"],
                "unknown option '--prgress'; did you mean '--progress'?",
                "scan",
            ),
            (
                ["normalize", name, "o", "--swap23"],
                "unknown option '--swap23'; did you mean '--swap32'?",
                "normalize",
            ),
            (["map", name, "--svg-file=x"], "unknown option '--svg-file=x'", "map"),
            (
                ["diff", name, name, "--jason"],
                "unknown option '--jason'; did you mean '--json'?",
                "diff",
            ),
            (["extract", name, "--al"], "unknown option '--al'; did you mean '--all'?", "extract"),
            (["info", name, "--completely-wrong"], "unknown option '--completely-wrong'", "info"),
            (["info"], "info needs an IMAGE", "info"),
            ([], "no command given", None),
        ]
        for args, first, command in cases:
            with self.subTest(args=args):
                run = self.cli(*args)
                self.assertEqual(run.code, 2, run)
                self.assertEqual(run.out, "", run)
                lines = run.err.splitlines()
                self.assertLessEqual(len(lines), 3, run)
                self.assertEqual(lines[0], "korvanta-cli: " + first, run)
                where = "korvanta-cli %s--help" % (command + " " if command else "")
                self.assertEqual(lines[-1], "Try '%s'." % where, run)


class HelpTests(CliCase):
    def test_help_word_prints_what_help_prints(self):
        for command in [None] + COMMANDS:
            words = [command] if command else []
            with self.subTest(command=command):
                flag = self.cli(*(words + ["--help"]))
                word = self.cli(*(["help"] + words))
                short = self.cli(*(words + ["-h"]))
                self.assertEqual(flag.code, 0, flag)
                self.assertTrue(flag.out.startswith("Usage: korvanta-cli"), flag)
                self.assertEqual(flag.err, "")
                for other in (word, short):
                    self.assertEqual((other.code, other.out, other.err), (0, flag.out, ""), other)

    def test_general_help_lists_each_command_and_the_manual(self):
        run = self.cli("--help")
        for command in COMMANDS + ["help"]:
            with self.subTest(command=command):
                line = [ln for ln in run.out.splitlines() if ln.startswith("  %s " % command)]
                self.assertEqual(len(line), 1, run.out)
                self.assertRegex(line[0], r"^  \S+( \[COMMAND\])? +[a-z]\S* \S+", "one line")
        self.assertIn("man korvanta-cli", run.out)

    def test_short_version(self):
        long, short = self.cli("--version"), self.cli("-V")
        self.assertEqual(long.code, 0, long)
        self.assertEqual((short.code, short.out, short.err), (0, long.out, ""))
        self.assertTrue(long.out.startswith("korvanta-cli "), long)


class QuietTests(CliCase):
    def test_quiet_leaves_only_errors_on_stderr(self):
        """(arguments, whether stderr without -q has more than errors, the
        errors left with -q, the exit code)."""
        good = self.write("good.bin", model_image(2))
        rejected = self.write("swapped.bin", base_swab(model_image(2)))
        cut = self.write("cut.bin", model_image(2)[:0x8100])  # inside CAS_data
        self.write("tree/a.bin", model_image(1))
        cases = [
            (["scan", "tree", "--progress"], True, "", 0),
            (
                ["scan", "tree", "missing"],
                True,
                "korvanta-cli: missing: cannot be opened for reading: ",
                3,
            ),
            (["info", good], False, "", 0),
            (["info", rejected], False, "korvanta-cli: swapped.bin: ", 1),
            (["map", good], False, "", 0),
            (["diff", good, rejected], True, "korvanta-cli: swapped.bin: ", 2),
            (["diff", rejected, good], True, "korvanta-cli: swapped.bin: ", 2),
            (["extract", cut, "--all"], True, "", 0),
            (
                ["normalize", good, "fixed.bin"],
                False,
                "korvanta-cli: good.bin: accepted as it is",
                1,
            ),
            (
                ["normalize", self.write("blank.bin", b"\xff" * 4096), "fixed.bin"],
                True,
                "korvanta-cli: blank.bin: ",
                1,
            ),
        ]
        for args, notes, errors, code in cases:
            for quiet in ("-q", "--quiet"):
                with self.subTest(args=args, quiet=quiet):
                    loud = self.cli(*args)
                    run = self.cli(*(args + [quiet]))
                    self.assertEqual(run.code, code, run)
                    self.assertEqual(loud.code, code, loud)
                    self.assertEqual(run.out, loud.out)
                    if notes:
                        self.assertNotEqual(run.err, loud.err, "nothing to leave out: %r" % loud)
                    self.assertEqual(run.err == "", errors == "", run)
                    for line in run.err.splitlines():
                        self.assertTrue(line.startswith(errors), run)
                        self.assertIn(line, loud.err.splitlines())
                        self.assertNotIn(": hint:", line)


class StdinTests(CliCase):
    """An IMAGE '-' is standard input: a pipe, a file redirected; a terminal
    is refused."""

    def commands(self, name):
        """(label, arguments with IMAGE `name`, the same with '-', files written)."""
        other = self.write("other.bin", model_image(3))
        return [
            ("info", ["info", name], []),
            ("info --json --hash", ["info", name, "--json", "--hash"], []),
            ("map", ["map", name], []),
            ("map --json", ["map", name, "--json"], []),
            (
                "extract",
                ["extract", name, "logo", "maincodeB", "-o", "out"],
                ["out/logo.bin", "out/maincodeB.bin"],
            ),
            ("normalize", ["normalize", name, "fixed.bin"], ["fixed.bin"]),
            ("diff A", ["diff", name, other], []),
            ("diff B --json", ["diff", other, name, "--json"], []),
        ]

    def feed(self, args, stdin):
        given = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
        proc = subprocess.run(
            program.EMULATOR + [program.CLI] + args,
            cwd=self.dir,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=120,
            env=self.env(),
            **given,
        )

        def norm(b):
            return b.replace(b"\r\n", b"\n").decode("latin-1")

        return program.Run(proc.returncode, norm(proc.stdout), norm(proc.stderr))

    def env(self):
        # The temporary folder of the spool, to see that nothing is left there.
        # Wine keeps its own files in TMPDIR and gives the program the
        # prefix's temporary folder whatever TMP says: left as they are.
        env = dict(os.environ)
        if not program.EMULATOR:
            env["TMPDIR"] = self.spool_dir
        return env

    def leftovers(self):
        if not program.EMULATOR:
            return os.listdir(self.spool_dir)
        prefix = os.environ.get("WINEPREFIX", "")
        return (
            glob.glob(
                os.path.join(prefix, "drive_c", "users", "**", "korvanta-stdin-*"), recursive=True
            )
            if prefix
            else []
        )

    def setUp(self):
        super().setUp()
        self.spool_dir = os.path.join(self.dir, "tmp")
        os.mkdir(self.spool_dir)
        os.mkdir(os.path.join(self.dir, "out"))

    def test_pipe_and_redirected_file_read_as_the_named_file(self):
        # A swapped dump for normalize: a mend to write; accepted for the rest.
        good, swapped = model_image(2), base_swab(model_image(2))
        for label, args, written in self.commands("img.bin"):
            data = swapped if label == "normalize" else good
            self.write("img.bin", data)
            named = self.cli(*args)
            results = {}
            for out in written:
                results[out] = self.read(out)
                os.remove(os.path.join(self.dir, out))
            dashed = [("-" if a == "img.bin" else a) for a in args]
            with open(os.path.join(self.dir, "img.bin"), "rb") as f:
                redirected = self.feed(dashed, f)
            for how, run in (("redirected", redirected), ("pipe", self.feed(dashed, data))):
                with self.subTest(command=label, stdin=how):
                    self.assertEqual(run.code, named.code, run)
                    if label.startswith("info --json"):
                        self.assertEqual(json.loads(run.out)["image"], "-")
                    self.assertEqual(run.out, named.out.replace("img.bin", "-"))
                    self.assertEqual(run.err, named.err.replace("img.bin", "-"))
                    for out in written:
                        self.assertEqual(self.read(out), results[out], out)
                    self.assertEqual(self.leftovers(), [], "the copy is left behind")

    def test_a_redirected_file_is_read_from_where_it_stands(self):
        # A regular file from its start is opened again; one already read in
        # part is read from its position on, as a pipe would give it.
        data = model_image(2)
        self.write("prefixed.bin", b"xy" + data)
        self.write("img.bin", data)
        named = self.cli("info", "img.bin", "--json")
        for start, size in ((2, len(data)), (0, len(data) + 2)):
            with self.subTest(start=start):
                with open(os.path.join(self.dir, "prefixed.bin"), "rb") as f:
                    f.seek(start)
                    run = self.feed(["info", "-", "--json"], f)
                report = json.loads(run.out)
                self.assertEqual(report["size"], size, run)
                if start == 2:
                    self.assertEqual(run.out, named.out.replace('"img.bin"', '"-"'))
                else:
                    self.assertEqual(report["status"], "no_bootloader", run)

    def test_a_copy_that_cannot_be_made_is_named_so(self):
        if program.EMULATOR:
            self.skipTest("Wine gives the program a temporary folder of its own")
        env = dict(os.environ, TMPDIR=os.path.join(self.dir, "no-such-folder"))
        for args, code in ((["info", "-"], 1), (["diff", "-", "x.bin"], 2)):
            with self.subTest(args=args):
                proc = subprocess.run(
                    [program.CLI] + args,
                    cwd=self.dir,
                    input=model_image(2),
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    env=env,
                    timeout=60,
                )
                self.assertEqual(proc.returncode, code, proc)
                self.assertEqual(proc.stdout, b"")
                self.assertEqual(
                    proc.stderr,
                    b"korvanta-cli: -: standard input's temporary copy "
                    b"failed: No such file or directory\n",
                )

    def test_empty_and_only_one_dash(self):
        run = self.feed(["info", "-"], subprocess.DEVNULL)
        self.assertEqual(run.code, 1, run)
        self.assertIn("korvanta-cli: -: ", run.err)
        run = self.cli("diff", "-", "-")
        self.assertEqual(run.code, 2, run)
        self.assertIn("standard input ('-') can be read as one image only", run.err)
        # scan's PATH '-' is a file's name, not standard input.
        self.write("-", model_image(1))
        run = self.feed(["scan", "-"], subprocess.DEVNULL)
        self.assertEqual(run.code, 0, run)
        self.assertTrue(run.out.endswith("\t-\n"), run)

    def test_a_terminal_is_refused(self):
        if program.EMULATOR or program.ON_WINDOWS:
            self.skipTest("a pseudo-terminal is a POSIX one")
        import pty

        for args in (["info", "-"], ["diff", "x.bin", "-"], ["normalize", "-", "o.bin"]):
            with self.subTest(args=args):
                master, slave = pty.openpty()
                try:
                    proc = subprocess.run(
                        [program.CLI] + args,
                        cwd=self.dir,
                        stdin=slave,
                        stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE,
                        timeout=60,
                    )
                finally:
                    os.close(slave)
                    os.close(master)
                self.assertEqual(proc.returncode, 2, proc)
                self.assertEqual(proc.stdout, b"")
                self.assertEqual(
                    proc.stderr,
                    b"korvanta-cli: -: standard input is a terminal; "
                    b"pipe a dump into it or name its file\n",
                )

    def test_a_run_killed_while_reading_leaves_nothing(self):
        proc = subprocess.Popen(
            program.EMULATOR + [program.CLI, "info", "-"],
            cwd=self.dir,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=self.env(),
        )
        proc.stdin.write(model_image(2))
        proc.stdin.flush()
        # Read from it: the program's end of the pipe has taken the bytes.
        proc.kill()
        proc.wait(timeout=60)
        proc.stdin.close()
        proc.stdout.close()
        proc.stderr.close()
        # Under Wine the server closes a killed program's handles, and so
        # deletes its delete-on-close copy, a moment after the process is
        # reaped: a bounded wait there, none natively.
        deadline = time.monotonic() + (10 if program.EMULATOR else 0)
        while self.leftovers() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.leftovers(), [])


class CutTests(CliCase):
    """Cut dumps named: every block boundary of each sample and of a model
    image as the cut, and 1-3 leading bytes removed, against the reference of
    testkit.reference and testkit.hints."""

    def images(self):
        found = [("model%d" % m, model_image(m)) for m in (1, 2, 3)]
        for name in self.sample_files():
            with open(os.path.join(program.SAMPLES, name), "rb") as f:
                found.append((name, f.read()))
        return found

    def cuts(self, data):
        """Every offset where a found block starts or ends inside the image."""
        report = reference.expected_report("x", data)
        at = set()
        for block in report["blocks"]:
            if block["found"]:
                at.add(block["offset"])
                if block["extent"] is not None and block["offset"] + block["extent"] < len(data):
                    at.add(block["offset"] + block["extent"])
        return sorted(a for a in at if a > 0)

    def test_cut_at_every_block_boundary(self):
        truncated = 0
        os.mkdir(os.path.join(self.dir, "cuts"))
        for label, data in self.images():
            for cut in self.cuts(data):
                piece = data[:cut]
                name = self.write("cuts/%s-%08X.bin" % (label, cut), piece)
                expected = reference.expected_report(name, piece)
                with self.subTest(image=label, cut="0x%08X" % cut):
                    run, report = self.info_json(name)
                    self.assertEqual(report, expected)
                    self.assertEqual(run.code, 0 if expected["status"] == "ok" else 1, run)
                    text = self.cli("info", name)
                    lines = [ln for ln in text.out.splitlines() if ln.startswith("Hint:")]
                    self.assertEqual(
                        lines,
                        ["Hint:    %s: %s" % (h["kind"], h["detail"]) for h in expected["hints"]],
                    )
                    if expected["status"] == "ok" and expected["hints"]:
                        truncated += 1
                        self.assertEqual(expected["hints"][0]["kind"], "truncated")
        self.assertGreater(truncated, 10, "the cuts give the hint")
        run = self.cli("scan", "cuts")
        self.assertIn("\ncut short (truncated): %d\n" % truncated, run.err, run)

    def test_the_sample_cut_at_one_mebibyte(self):
        if "ali3329c.bin" not in self.sample_files():
            self.skipTest("no bundled ali3329c.bin")
        with open(os.path.join(program.SAMPLES, "ali3329c.bin"), "rb") as f:
            name = self.write("cut.bin", f.read(0x100000))
        run, report = self.info_json(name)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(
            report["hints"],
            [
                {
                    "kind": "truncated",
                    "fix": None,
                    "detail": "the dump ends at 0x00100000, inside maincodeC; "
                    "6 of 8 blocks missing: the read stopped early?",
                }
            ],
        )

    def test_head_missing_one_to_three_bytes(self):
        for label, data in self.images():
            for lost in (1, 2, 3):
                piece = data[lost:]
                name = self.write("%s-%d.bin" % (label, lost), piece)
                expected = reference.expected_report(name, piece)
                with self.subTest(image=label, lost=lost):
                    self.assertEqual([h["kind"] for h in expected["hints"]], ["head_missing"])
                    self.assertIn(
                        "first %s missing" % ("byte is" if lost == 1 else "%d bytes are" % lost),
                        expected["hints"][0]["detail"],
                    )
                    run, report = self.info_json(name)
                    self.assertEqual(run.code, 1, run)
                    self.assertEqual(report, expected)
                    self.assertIn("(head_missing)", run.err)
                    # normalize has no fix to apply: it writes nothing.
                    mend = self.cli("normalize", name, "fixed.bin")
                    self.assertEqual(mend.code, 1, mend)
                    self.assertFalse(self.exists("fixed.bin"))


class ExitTests(CliCase):
    def test_the_table_holds_for_every_command(self):
        """(arguments, the code the table in --help gives)."""
        good = self.write("good.bin", model_image(3))
        bad = self.write("bad.bin", b"\x01" * 4096)
        swapped = self.write("swapped.bin", base_swab(model_image(3)))
        gone = "missing.bin"
        # Under a file: no folder can be made there (extract -o makes missing ones).
        no_dir = os.path.join(good, "sub")
        cases = [
            (["info", good], 0),
            (["map", good], 0),
            (["extract", good, "logo"], 0),
            (["diff", good, good], 0),
            (["scan", good], 0),
            (["normalize", swapped, "fixed.bin"], 0),
            (["info", bad], 1),
            (["map", bad], 1),
            (["extract", bad, "logo"], 1),
            (["normalize", bad, "o.bin"], 1),
            (["scan", bad], 1),
            (["info", gone], 1),
            (["map", gone], 1),
            (["extract", gone, "logo"], 1),
            (["normalize", gone, "o.bin"], 1),
            (["diff", good, swapped], 2),
            (["diff", gone, good], 2),
            (["scan", gone], 3),
            (["info", good, "--bogus"], 2),
            (["map"], 2),
            (["extract", good], 2),
            (["diff", good], 2),
            (["scan"], 2),
            (["normalize", good], 2),
            (["lsit"], 2),
            (["extract", good, "logo", "-o", no_dir], 3),
            (["map", good, "--svg", os.path.join(no_dir, "p.svg")], 3),
            (["normalize", swapped, os.path.join(no_dir, "o.bin")], 3),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                self.assertEqual(self.cli(*args).code, code)
        last = self.cli("--help").out.splitlines()[-7:]
        self.assertEqual(last[0], "Exit codes, the same for every command but where said:")
        self.assertEqual(
            [ln[:5] for ln in last if not ln.startswith("     ")][1:],
            ["  0  ", "  1  ", "  2  ", "  3  "],
        )


class PluralTests(CliCase):
    def test_one_is_singular_and_others_plural(self):
        """(arguments, a line the output must hold, for one and for two)."""
        one_byte_logo = model_image(
            2, omit=("logo",), extra=[(0x10000, 0x02FD0100, 1, 0, b"one", b"")]
        )
        self.write("one/tiny.bin", b"\x01")
        self.write("two/a.bin", b"\x01")
        self.write("two/b.bin", b"\x01")
        self.write("logo1.bin", one_byte_logo)
        self.write("skip.bin", b"\x00\x00\x00\x07")
        cases = [
            (["info", "one/tiny.bin"], "Size:    1 byte\n"),
            (["info", "logo1.bin"], "Size:    262144 bytes\n"),
            (["scan", "one"], "scan: 1 file read, 0.0 MiB (1 byte) in "),
            (["scan", "two"], "scan: 2 files read, 0.0 MiB (2 bytes) in "),
            (["extract", "logo1.bin", "logo", "-o", "one"], "logo.bin  1 byte\n"),
            (["extract", "logo1.bin", "bootloader", "-o", "one"], "bootloader.abs  16384 bytes\n"),
            (
                ["normalize", "skip.bin", "out1.bin", "--skip", "3"],
                "with --skip 3, 1 byte written\n",
            ),
            (
                ["normalize", "skip.bin", "out2.bin", "--skip", "2"],
                "with --skip 2, 2 bytes written\n",
            ),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                run = self.cli(*args)
                self.assertIn(line, (run.out + run.err).replace("\\", "/"), run)
                self.assertNotRegex(run.out + run.err, r"(?<![\d.])1 (bytes|files)\b", run)


def base_swab(data):
    out = bytearray(data)
    out[0::2], out[1::2] = data[1::2], data[0::2]
    return bytes(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--maker", default="")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--samples", default="")
    args, rest = parser.parse_known_args()
    program.configure(args)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
