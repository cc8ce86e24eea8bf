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
FAKE_WINE = textwrap.dedent("""\
    #!/usr/bin/env python3
    import os, sys
    what = sys.argv[1]
    out, err = sys.stdout.buffer, sys.stderr.buffer
    if what == "dies-at-start":
        err.write(b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\\n")
        sys.exit(1)
    if what == "talks":
        out.write(b"[==========] Running 1 test\\n")
        out.flush()
        err.write(b"0024:trace:loaddll:build_module Loaded L\\"kernel32.dll\\"\\n")
        err.write(b"plain error \\xff\\n0030:err:module:x y\\nlast words, no newline")
        sys.exit(3)
    if what == "fails-quietly-after-running":
        sys.exit(1)
    if what == "layout":
        with open("/proc/self/personality") as f:
            print(f.read().strip())
        sys.exit(0)
    sys.exit(99)
""")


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

    def start(self, program, harness=True):
        env = dict(os.environ, WINEPREFIX=os.path.join(self.dir.name, "prefix"))
        env.pop("KORVANTA_WINE_LOG_DIR", None)
        if harness:
            env["KORVANTA_WINE_LOG_DIR"] = self.logs
        return subprocess.run([sys.executable, STARTER, self.wine, program], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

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
        # It printed, so it ran: nothing is kept, nothing is named.
        self.assertEqual((self.kept(), os.listdir(self.logs)), ([], []))

    def test_a_silent_failure_is_kept_whatever_its_duration(self):
        run = self.start("fails-quietly-after-running")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(len(self.kept()), 1)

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
