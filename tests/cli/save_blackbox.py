#!/usr/bin/env python3
"""Black-box tests of how korvanta-cli writes files (extract, normalize, map
--svg) and of the messages and commands that name them. Runs natively or
under an emulator such as wine64.

    save_blackbox.py --cli PROGRAM [--emulator EMU] [unittest names...]

SaveTests: what OUT is (a link to a file, to a device node, dangling; a
device node made here; a FIFO with a reader; a block device, a folder; "-")
and twenty runs into one OUT at once. MessageTests: every message that names
a file escapes it; every Try: line runs as printed.
"""
import argparse
import json
import os
import pty
import stat
import subprocess
import sys
import threading
import unittest

from testkit import images, names, program, reference
from testkit.hints import skip, swab

GOOD = images.model_image(3)
POSIX = None  # set in main(): the program is a POSIX one, not under an emulator


def run_raw(args, cwd, stdout=subprocess.PIPE):
    """The program's exit code, stdout and stderr as bytes."""
    proc = subprocess.run(
        program.EMULATOR + [program.CLI] + list(args),
        cwd=cwd,
        stdout=stdout,
        stderr=subprocess.PIPE,
        timeout=120,
    )
    return proc.returncode, proc.stdout, proc.stderr.replace(b"\r\n", b"\n")


class FifoReader(threading.Thread):
    """Reads a FIFO to its end, as a reader waiting on it does. Its end is
    open before the writer comes, and a spare writer keeps it waiting until
    done() closes the spare: a program that missed the FIFO then fails the
    test instead of hanging it."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.read_end = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.spare = os.open(path, os.O_WRONLY)
        os.set_blocking(self.read_end, True)
        self.data = b""

    def run(self):
        while True:
            piece = os.read(self.read_end, 65536)
            if not piece:
                break
            self.data += piece
        os.close(self.read_end)

    def done(self):
        os.close(self.spare)
        self.join(120)


class Drain(threading.Thread):
    """Reads a terminal's other side, so that a program writing to it never
    waits for room."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd

    def run(self):
        try:
            while os.read(self.fd, 65536):
                pass
        except OSError:
            pass


class SaveTests(program.CliCase):
    def path(self, name):
        return os.path.join(self.dir, name)

    def entries(self, folder=""):
        return sorted(os.listdir(self.path(folder)))

    def need_posix(self):
        if not POSIX:
            self.skipTest("links, device nodes and FIFOs of the test's own making are POSIX")

    def need_root(self):
        self.need_posix()
        if os.geteuid() != 0:
            self.skipTest("mknod of a device node needs root")

    def saves(self, out):
        """(label, args, the bytes OUT must get): normalize and map --svg."""
        svg = None
        run = self.cli("map", "good.bin", "--svg", "reference.svg")
        self.assertEqual(run.code, 0, run)
        svg = self.read("reference.svg")
        os.remove(self.path("reference.svg"))
        return [
            ("normalize", ["normalize", "swapped.bin", out, "--swap16"], GOOD),
            ("map --svg", ["map", "good.bin", "--svg", out], svg),
        ]

    def setUp(self):
        super().setUp()
        self.write("swapped.bin", swab(GOOD))
        self.write("good.bin", GOOD)

    def test_a_link_is_followed_and_stays_a_link(self):
        self.need_posix()
        os.mkdir(self.path("elsewhere"))
        for label, args, expected in self.saves("link.bin"):
            for kind in ("to a file", "relative", "dangling"):
                with self.subTest(command=label, link=kind):
                    target = self.path("elsewhere/real.bin")
                    for leftover in (target, self.path("link.bin")):
                        if os.path.lexists(leftover):
                            os.remove(leftover)
                    if kind != "dangling":
                        self.write("elsewhere/real.bin", b"earlier")
                    os.symlink(
                        "elsewhere/real.bin" if kind == "relative" else target,
                        self.path("link.bin"),
                    )
                    run = self.cli(*args)
                    self.assertEqual(run.code, 0, run)
                    self.assertTrue(os.path.islink(self.path("link.bin")))
                    self.assertEqual(self.read("elsewhere/real.bin"), expected)
                    self.assertEqual(self.entries("elsewhere"), ["real.bin"])
                    self.assertEqual(
                        self.entries(), ["elsewhere", "good.bin", "link.bin", "swapped.bin"]
                    )

    def test_a_device_node_and_a_link_to_it_are_written_through(self):
        self.need_root()
        os.mknod(self.path("null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        os.symlink("null", self.path("to-null"))
        for name in ("null", "to-null"):
            for label, args, _ in self.saves(name):
                with self.subTest(command=label, out=name):
                    run = self.cli(*args)
                    self.assertEqual(run.code, 0, run)
                    self.assertTrue(stat.S_ISCHR(os.lstat(self.path("null")).st_mode))
                    self.assertTrue(os.path.islink(self.path("to-null")))
                    self.assertEqual(self.entries(), ["good.bin", "null", "swapped.bin", "to-null"])

    def test_a_fifo_reader_gets_every_byte(self):
        self.need_posix()
        os.mkfifo(self.path("pipe"))
        for label, args, expected in self.saves("pipe"):
            with self.subTest(command=label):
                reader = FifoReader(self.path("pipe"))
                reader.start()
                run = self.cli(*args)
                reader.done()
                self.assertEqual(run.code, 0, run)
                self.assertEqual(reader.data, expected)
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("pipe")).st_mode))
                self.assertEqual(self.entries(), ["good.bin", "pipe", "swapped.bin"])

    def test_block_devices_and_folders_are_refused(self):
        self.need_root()
        os.mknod(self.path("disk"), stat.S_IFBLK | 0o600, os.makedev(7, 200))
        os.mkdir(self.path("folder"))
        os.symlink("disk", self.path("to-disk"))
        for name, why in (
            ("disk", "Is a block device"),
            ("to-disk", "Is a block device"),
            ("folder", os.strerror(21)),
        ):
            for label, args, _ in self.saves(name):
                with self.subTest(command=label, out=name):
                    before = self.entries()
                    run = self.cli(*args)
                    self.assertEqual(run.code, 3, run)
                    self.assertIn("korvanta-cli: %s: " % name, run.err)
                    self.assertIn(why, run.err)
                    self.assertEqual(self.entries(), before)
        self.assertTrue(stat.S_ISBLK(os.lstat(self.path("disk")).st_mode))
        self.assertEqual(self.entries("folder"), [])

    def test_dash_is_standard_output(self):
        code, out, err = run_raw(["normalize", "swapped.bin", "-", "--swap16"], self.dir)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out, GOOD)
        for label, args, expected in self.saves("-"):
            with self.subTest(command=label):
                code, out, err = run_raw(args, self.dir)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(out.replace(b"\r\n", b"\n"), expected.replace(b"\r\n", b"\n"))
        self.assertEqual(self.entries(), ["good.bin", "swapped.bin"])

    def test_image_data_for_a_terminal_is_refused(self):
        self.need_posix()
        main, side = pty.openpty()
        Drain(main).start()
        try:
            code, _, err = run_raw(
                ["normalize", "swapped.bin", "-", "--swap16"], self.dir, stdout=side
            )
            self.assertEqual(code, 3)
            self.assertEqual(
                err,
                b"korvanta-cli: -: not written: the output file could not be "
                b"written: Standard output is a terminal\n",
            )
            # The picture is text: a terminal may show it.
            code, _, err = run_raw(["map", "good.bin", "--svg", "-"], self.dir, stdout=side)
            self.assertEqual((code, err), (0, b""))
        finally:
            os.close(side)

    def test_the_image_itself_is_refused_as_any_kind_of_out(self):
        names = [("by its name", "good.bin")]
        if POSIX:
            os.symlink("good.bin", self.path("link.bin"))
            os.link(self.path("good.bin"), self.path("hard.bin"))
            names += [("through a link", "link.bin"), ("a hard link", "hard.bin")]
        for label, name in names:
            with self.subTest(out=label):
                run = self.cli("normalize", "good.bin", name, "--skip", "4")
                self.assertEqual(run.code, 3, run)
                self.assertIn("refused: the output is the image itself", run.err)
                run = self.cli("map", "good.bin", "--svg", name)
                self.assertEqual(run.code, 3, run)
                self.assertIn("picture not written: it is the image itself", run.err)
                self.assertEqual(self.read("good.bin"), GOOD)
        # Standard output that is the image (appending to it). Wine cannot
        # tell the identity of a standard handle it inherited (the system's
        # call fails with an invalid handle), so this is for a native program.
        if program.EMULATOR:
            return
        with open(self.path("good.bin"), "ab") as image:
            code, _, err = run_raw(
                ["normalize", "good.bin", "-", "--skip", "4"], self.dir, stdout=image
            )
        self.assertEqual(code, 3)
        self.assertIn(b"refused: the output is the image itself", err)
        self.assertEqual(self.read("good.bin"), GOOD)

    def test_a_replaced_out_keeps_its_permissions(self):
        self.need_posix()
        self.write("out.bin", b"earlier")
        os.chmod(self.path("out.bin"), 0o600)
        os.link(self.path("out.bin"), self.path("hard.bin"))
        run = self.cli("normalize", "swapped.bin", "out.bin", "--swap16")
        self.assertEqual(run.code, 0, run)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out.bin")).st_mode), 0o600)
        self.assertEqual(self.read("out.bin"), GOOD)
        self.assertEqual(self.read("hard.bin"), b"earlier")  # as after sed -i

    def test_twenty_runs_into_one_out_each_report_their_own(self):
        """Alternating --swap16 (accepted) and --skip 4 (rejected) at once:
        each run's report and exit code are those of the bytes it wrote."""
        expected_of = {
            "--swap16": (0, "ok"),
            "--skip": (1, reference.expected_report("out.bin", skip(swab(GOOD), 4))["status"]),
        }
        self.assertNotEqual(expected_of["--skip"][1], "ok")
        runs = []
        for i in range(20):
            fix = ["--swap16"] if i % 2 == 0 else ["--skip", "4"]
            proc = subprocess.Popen(
                program.EMULATOR
                + [program.CLI, "normalize", "swapped.bin", "out.bin", "--json"]
                + fix,
                cwd=self.dir,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
            )
            runs.append((fix[0], proc))
        for fix, proc in runs:
            out, err = proc.communicate(timeout=120)
            code, status = expected_of[fix]
            with self.subTest(fix=fix, pid=proc.pid):
                self.assertEqual(out.count(b"\n"), 1, (out, err))
                report = json.loads(out)
                self.assertEqual(proc.returncode, code, err)
                self.assertEqual(report["status"], status)
                self.assertEqual(report["size"], len(GOOD) - (4 if fix == "--skip" else 0))
        self.assertIn(self.read("out.bin"), (GOOD, skip(swab(GOOD), 4)))
        self.assertEqual(self.entries(), ["good.bin", "out.bin", "swapped.bin"])


def awkward_names():
    """(label, name as bytes) that a shell or a terminal takes amiss."""
    names = [
        ("leading dash", b"-dash swap.bin"),
        ("spaces", b"my dump file.bin"),
        ("quote", b"it's a dump.bin"),
        ("double dash", b"--swap16"),
    ]
    if POSIX:
        names += [
            ("double quotes", b'the "real" dump.bin'),
            ("newline", b"two\nlines.bin"),
            ("escape byte", b"esc\x1b[31mred.bin"),
            ("invalid UTF-8", b"bad\xff byte.bin"),
            ("all three", b"-a\n\x1b\xfe.bin"),
        ]
    return names


class MessageTests(program.CliCase):
    def put(self, name, data):
        with open(os.path.join(os.fsencode(self.dir), name), "wb") as f:
            f.write(data)

    def assert_escaped(self, stream, name, label):
        """No raw control byte (but line ends), no byte that is not UTF-8,
        and the name as text output shows it."""
        self.assertNotIn(b"\x1b", stream, label)
        stream.decode("utf-8")  # raises on a byte that is not UTF-8
        for line in stream.split(b"\n"):
            self.assertTrue(all(b >= 0x20 or b == 0x09 for b in line), (label, line))
        self.assertIn(names.shown_name(name).encode("utf-8"), stream, label)

    def test_every_message_that_names_a_file_escapes_it(self):
        if not POSIX:
            self.skipTest("control characters and stray bytes in names are POSIX things")
        name = b"n\nl\x1b[31m\xff.bin"
        self.put(b"good.bin", GOOD)
        self.put(b"plain", b"not a folder")
        both = swab(b"\x12\x34" + GOOD)  # swapped and shifted: more than one fix
        cases = [
            # (label, files to make {name: bytes}, args, stream the message is on)
            ("info of a missing image", {}, [b"info", name], "err"),
            ("info of a rejected image", {name: swab(GOOD)}, [b"info", name], "err"),
            ("diff of a missing image", {}, [b"diff", name, b"good.bin"], "err"),
            ("diff of a rejected image", {name: swab(GOOD)}, [b"diff", name, b"good.bin"], "err"),
            ("extract of a missing image", {}, [b"extract", name, b"logo"], "err"),
            (
                "extract into a folder that cannot be made",
                {},
                [b"extract", b"good.bin", b"logo", b"-o", b"plain/" + name],
                "err",
            ),
            (
                "extract onto a folder",
                {name + b"/logo.bin/x": b""},
                [b"extract", b"good.bin", b"logo", b"-o", name],
                "err",
            ),
            ("map of a missing image", {}, [b"map", name], "err"),
            (
                "map picture not written",
                {name + b"/x": b""},
                [b"map", b"good.bin", b"--svg", name],
                "err",
            ),
            ("scan of a missing path", {}, [b"scan", name], "err"),
            (
                "normalize of a missing image",
                {},
                [b"normalize", name, b"out.bin", b"--swap16"],
                "err",
            ),
            (
                "normalize of an accepted image",
                {name: GOOD},
                [b"normalize", name, b"out.bin"],
                "err",
            ),
            (
                "normalize with more than one fix",
                {name: both},
                [b"normalize", name, b"out.bin"],
                "err",
            ),
            (
                "normalize onto a folder",
                {name + b"/x": b""},
                [b"normalize", b"good.bin", name, b"--swap16"],
                "err",
            ),
            (
                "normalize still rejected",
                {},
                [b"normalize", b"good.bin", name, b"--skip", b"4"],
                "err",
            ),
            (
                "normalize refused: the image itself",
                {name: GOOD},
                [b"normalize", name, name, b"--skip", b"4"],
                "err",
            ),
        ]
        for label, files, args, stream in cases:
            with self.subTest(case=label):
                for leftover in os.listdir(os.fsencode(self.dir)):
                    if leftover not in (b"good.bin", b"plain"):
                        subprocess.run(
                            ["rm", "-rf", os.path.join(os.fsencode(self.dir), leftover)], check=True
                        )
                for file_name, data in files.items():
                    path = os.path.join(os.fsencode(self.dir), file_name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    if not file_name.endswith(b"/x"):
                        with open(path, "wb") as f:
                            f.write(data)
                code, out, err = run_raw(args, self.dir)
                self.assertNotEqual(code, 0, (label, out, err))
                self.assert_escaped(err if stream == "err" else out, name, label)
                self.assertNotIn(b"\x1b", out, label)
                out.decode("utf-8")

    def test_try_lines_run_as_printed(self):
        for label, name in awkward_names():
            with self.subTest(name=label):
                self.put(name, swab(GOOD))
                stem, dot, extension = name.rpartition(b".")
                stem, extension = (stem, dot + extension) if dot else (name, b"")
                taken = stem + b".fixed" + extension
                self.put(taken, b"someone's file")  # the suggestion must not replace it
                code, out, _ = run_raw(
                    ["info", "--", name] if name.startswith(b"-") else ["info", name], self.dir
                )
                self.assertEqual(code, 1, out)
                tried = [ln for ln in out.split(b"\n") if ln.startswith(b"Try:")]
                self.assertEqual(len(tried), 1, out)
                self.assertTrue(all(0x20 <= b < 0x7F for b in tried[0]), tried[0])
                run = subprocess.run(
                    [
                        "bash",
                        "-c",
                        'korvanta-cli() { $KEMU "$KCLI" "$@"; }; eval "$1"',
                        "-",
                        tried[0][len(b"Try:") :],
                    ],
                    cwd=self.dir,
                    env=dict(os.environ, KCLI=program.CLI, KEMU=" ".join(program.EMULATOR)),
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                )
                self.assertEqual(run.returncode, 0, run)
                with open(
                    os.path.join(os.fsencode(self.dir), stem + b".fixed-2" + extension), "rb"
                ) as f:
                    self.assertEqual(f.read(), GOOD)
                with open(os.path.join(os.fsencode(self.dir), taken), "rb") as f:
                    self.assertEqual(f.read(), b"someone's file")


def main():
    global POSIX
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--emulator", default="")
    args, rest = parser.parse_known_args()
    program.configure(args)
    POSIX = not program.ON_WINDOWS and not program.EMULATOR
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
