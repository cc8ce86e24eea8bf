"""Running the program under test (natively or through an emulator such as
wine64), and the test case every black-box test derives from.
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile
import unittest

CLI = None
MAKER = None
EMULATOR = []
SAMPLES = None
ON_WINDOWS = None  # the program is a Windows one


def parser():
    """The options every black-box script takes; a script adds its own."""
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True)
    p.add_argument("--maker", default="")
    p.add_argument("--emulator", default="")
    p.add_argument("--samples", default="")
    return p


def configure(args):
    """The program under test, from parser()'s options (a script's own parser
    may leave out --maker and --samples): the sample-image maker, the emulator
    both run through ("|" between its words) and the samples' folder."""
    global CLI, MAKER, EMULATOR, SAMPLES, ON_WINDOWS
    CLI = os.path.abspath(args.cli)
    maker = getattr(args, "maker", "")
    MAKER = os.path.abspath(maker) if maker else None
    EMULATOR = [e for e in args.emulator.split("|") if e]
    SAMPLES = getattr(args, "samples", "") or None
    ON_WINDOWS = os.name == "nt" or CLI.lower().endswith(".exe")


class Run:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return "exit %d\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


def run_cli(args, cwd):
    return run_program(CLI, args, cwd)


def run_program(program, args, cwd):
    # Under Wine, tests/wine/run-under-wine.sh has set Wine's environment.
    proc = subprocess.run(
        EMULATOR + [program] + list(args),
        cwd=cwd,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=120,
    )

    def norm(b):
        return b.replace(b"\r\n", b"\n").decode("latin-1")

    return Run(proc.returncode, norm(proc.stdout), norm(proc.stderr))


class CliCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvanta-cli-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.dir, name))

    def cli(self, *args):
        return run_cli(args, self.dir)

    def info_json(self, name, *extra):
        run = self.cli("info", name, "--json", *extra)
        try:
            report = json.loads(run.out)
        except ValueError as e:
            self.fail("not JSON (%s): %r" % (e, run))
        self.assertEqual(run.out.count("\n"), 1, "one image, one line: %r" % run)
        return run, report

    def json_lines(self, run, count):
        lines = run.out.split("\n")
        self.assertEqual(lines[-1], "", run)
        self.assertEqual(len(lines) - 1, count, run)
        try:
            return [json.loads(line) for line in lines[:-1]]
        except ValueError as e:
            self.fail("a line is not JSON (%s): %r" % (e, run))

    def sample(self, file_name):
        source = os.path.join(SAMPLES, file_name) if SAMPLES else None
        if not source or not os.path.exists(source):
            self.skipTest("bundled sample %s is not there" % file_name)
        shutil.copyfile(source, os.path.join(self.dir, file_name))
        return file_name

    def make(self, name, *options):
        """An image from the sample-image maker."""
        if not MAKER:
            self.skipTest("no sample-image maker given")
        run = run_program(MAKER, list(options) + [name], self.dir)
        self.assertEqual(run.code, 0, run)
        return name

    def sample_files(self):
        if not SAMPLES or not os.path.isdir(SAMPLES):
            return []
        return sorted(f for f in os.listdir(SAMPLES) if f.endswith(".bin"))
