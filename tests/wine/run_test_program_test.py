#!/usr/bin/env python3
"""Tests of tests/wine/run-test-program.py, the Windows test programs' starter,
with a stand-in for Wine: what it passes through, what it keeps, and the fixed
address layout it starts every program with."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

STARTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run-test-program.py")
ADDR_NO_RANDOMIZE = 0x0040000

# Stands in for wine64: the "program" names what it does.
FAKE_WINE = textwrap.dedent(
    """\
    #!/usr/bin/env python3
    import os, signal, sys
    what = sys.argv[1]
    out, err = sys.stdout.buffer, sys.stderr.buffer
    with open(os.environ["FAKE_WINE_STARTS"], "a") as starts:
        starts.write(what + "\\n")
    if what.startswith("segfaults"):
        # segfaults-<verdict>-<how many starts die>[-wine-error]
        _, verdict, dying = what.split("-")[:3]
        with open(os.environ["FAKE_WINE_STARTS"]) as starts:
            start = len(starts.read().splitlines())
        if verdict in ("passed", "mixed"):
            out.write(b"[  PASSED  ] 1 test.\\n")
        if verdict in ("failed", "mixed"):
            out.write(b"[  FAILED  ] 1 test, listed below:\\n")
        out.flush()
        if what.endswith("wine-error"):
            err.write(b"0024:err:virtual:x y\\n")
            err.flush()
        if start <= int(dying):
            os.kill(os.getpid(), signal.SIGSEGV)
        sys.exit(0 if verdict == "passed" else 1)
    if what == "dies-at-start":
        err.write(b"err:virtual:virtual_alloc_first_teb wine: "
                  b"failed to map the shared user data: c0000018\\n")
        sys.exit(1)
    if what == "talks":
        out.write(b"[==========] Running 1 test\\n")
        out.flush()
        err.write(b"0024:trace:loaddll:build_module Loaded L\\"kernel32.dll\\"\\n")
        err.write(b"plain error \\xff\\n0030:err:module:x y\\nlast words, no newline")
        sys.exit(3)
    if what == "refuses":
        err.write(b"0024:trace:loaddll:build_module Loaded L\\"kernel32.dll\\"\\n")
        err.write(b"korvanta-cli: x.bin: not an image\\n")
        sys.exit(1)
    if what == "fails-quietly-after-running":
        sys.exit(1)
    if what in ("passes", "passes-then-dies"):
        out.write(b"[       OK ] A.B (1 ms)\\n[  PASSED  ] 1 test.\\n")
        out.flush()
        err.write(b"0024:err:seh:dispatch_exception unhandled exception\\n")
        sys.exit(0 if what == "passes" else 5)
    if what == "writes":
        try:
            out.write(b"a report\\n")
            out.flush()
        except OSError:
            sys.exit(7)
        sys.exit(0)
    if what == "layout":
        with open("/proc/self/personality") as f:
            print(f.read().strip())
        sys.exit(0)
    sys.exit(99)
"""
)


class Starter(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.wine = os.path.join(self.dir.name, "fake-wine")
        with open(self.wine, "w") as f:
            f.write(FAKE_WINE)
        os.chmod(self.wine, 0o755)
        self.logs = os.path.join(self.dir.name, "wine-logs")
        os.mkdir(self.logs)
        os.mkdir(os.path.join(self.dir.name, "prefix"))
        self.starts_file = os.path.join(self.dir.name, "starts")

    def starts(self):
        with open(self.starts_file) as f:
            return len(f.read().splitlines())

    def start(self, program, harness=True, stdout=subprocess.PIPE):
        env = dict(
            os.environ,
            WINEPREFIX=os.path.join(self.dir.name, "prefix"),
            FAKE_WINE_STARTS=self.starts_file,
        )
        env.pop("KORVANTA_WINE_LOG_DIR", None)
        if harness:
            env["KORVANTA_WINE_LOG_DIR"] = self.logs
        return subprocess.run(
            [sys.executable, STARTER, self.wine, program],
            env=env,
            stdout=stdout,
            stderr=subprocess.PIPE,
        )

    def kept(self):
        return sorted(n for n in os.listdir(self.logs) if n.endswith(".died"))

    def summary(self):
        path = os.path.join(self.logs, "summary.txt")
        return open(path).read() if os.path.exists(path) else ""

    def test_a_program_that_dies_silently_keeps_wines_log_and_is_named(self):
        run = self.start("dies-at-start")
        self.assertEqual((run.returncode, run.stdout, run.stderr), (1, b"", b""))
        kept = self.kept()
        self.assertEqual(len(kept), 1)
        log = open(os.path.join(self.logs, kept[0]), "rb").read()
        self.assertIn(b"failed to map the shared user data", log)
        self.assertIn(b"ended with status 1", log)
        self.assertIn(b"wine server socket", log)
        self.assertIn(b"processes of Wine and X", log)
        self.assertIn("dies-at-start ended with status 1", self.summary())
        self.assertIn(kept[0], self.summary())

    def test_output_passes_through_exactly_and_wines_lines_go_to_the_log(self):
        run = self.start("talks")
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stdout, b"[==========] Running 1 test\n")
        self.assertEqual(run.stderr, b"plain error \xff\nlast words, no newline")
        # Wine logged an error and it failed: kept with the last of its output, and named.
        kept = self.kept()
        self.assertEqual(len(kept), 1)
        log = open(os.path.join(self.logs, kept[0]), "rb").read()
        self.assertIn(b"0030:err:module:x y", log)
        self.assertIn(b"[==========] Running 1 test", log)
        self.assertIn("talks ended with status 3", self.summary())
        self.assertIn("Wine logged 1 error line", self.summary())

    def test_a_failure_its_output_explains_leaves_nothing_behind(self):
        run = self.start("refuses")
        self.assertEqual((run.returncode, run.stderr), (1, b"korvanta-cli: x.bin: not an image\n"))
        self.assertEqual(os.listdir(self.logs), [])

    def test_a_program_that_passes_then_dies_is_named_as_such(self):
        run = self.start("passes-then-dies")
        self.assertEqual(run.returncode, 5)
        self.assertIn(b"[  PASSED  ]", run.stdout)
        self.assertEqual(len(self.kept()), 1)
        self.assertIn("passes-then-dies ended with status 5", self.summary())
        self.assertIn("printed that its tests passed", self.summary())

    def test_wines_death_on_the_way_out_of_a_passed_program_starts_it_once_more(self):
        # (program, exit status, starts, started again)
        cases = [
            ("segfaults-passed-1", 0, 2, True),
            ("segfaults-passed-2", 139, 2, True),  # never a third time
            ("segfaults-failed-1", 139, 1, False),  # its tests failed
            ("segfaults-mixed-1", 139, 1, False),  # one of them failed
            ("segfaults-passed-1-wine-error", 139, 1, False),
        ]  # Wine said why
        for program, status, starts, again in cases:
            with self.subTest(program=program):
                if os.path.exists(self.starts_file):
                    os.unlink(self.starts_file)
                for name in os.listdir(self.logs):
                    os.unlink(os.path.join(self.logs, name))
                run = self.start(program)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(self.starts(), starts)
                notice = b"passed, then Wine's process died of SIGSEGV"
                self.assertEqual(notice in run.stderr, again, run.stderr)
                self.assertEqual(notice.decode() in self.summary(), again)
                self.assertIn("%s ended with status 139" % program, self.summary())

    def test_a_passing_program_leaves_nothing_behind(self):
        run = self.start("passes")
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(os.listdir(self.logs), [])

    def test_a_silent_failure_is_kept_whatever_its_duration(self):
        run = self.start("fails-quietly-after-running")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(len(self.kept()), 1)

    def test_a_stdout_that_is_not_a_pipe_is_the_programs_own(self):
        # A full disk must reach the program as it is, not be hidden by a pipe.
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        with open("/dev/full", "wb") as full:
            run = self.start("writes", stdout=full)
        self.assertEqual((run.returncode, run.stderr), (7, b""))
        self.assertEqual(self.start("writes").returncode, 0)

    def test_every_program_runs_without_address_randomization(self):
        for harness in (True, False):
            with self.subTest(harness=harness):
                run = self.start("layout", harness)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertTrue(int(run.stdout.strip(), 16) & ADDR_NO_RANDOMIZE, run.stdout)

    def test_outside_the_harness_status_and_output_are_the_programs(self):
        run = self.start("talks", harness=False)
        self.assertEqual(run.returncode, 3)
        self.assertIn(b"0024:trace:loaddll", run.stderr)
        self.assertEqual(os.listdir(self.logs), [])


if __name__ == "__main__":
    unittest.main()
