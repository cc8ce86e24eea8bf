#!/usr/bin/env python3
"""Black-box tests of `korvanta-cli scan`: runs the built program (natively or
under an emulator such as wine64) on a tree of files made here, and checks
its lines, JSON, summary and exit codes against a model of its own: a walk
with os.scandir sorted by the names' bytes, and the expected report of each
file from testkit.reference.

    scan_blackbox.py --cli PROGRAM --maker PROGRAM [--emulator EMU] [unittest names...]
"""
import argparse
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

from testkit import images, names, program, reference


# The sanitizers reserve terabytes of address space: a run under `ulimit -v`
# cannot start, so the tests that bound it are for the plain builds.
SANITIZED = False


def native():
    return not program.EMULATOR


def address_space_can_be_bounded():
    return native() and not SANITIZED


def separator():
    return "/" if native() else "\\"


# ----------------------------------------------------------------- model --


def model_walk(folder, shown):
    """(kind, shown path, real path) in walk order: names sorted by their bytes,
    a subfolder's entries where its name sorts, links to folders not entered."""
    entries = sorted(os.scandir(folder), key=lambda e: os.fsencode(e.name))
    for e in entries:
        path = shown + separator() + e.name
        if e.is_symlink():
            if os.path.isdir(e.path):
                yield "folder_link", path, e.path
            elif os.path.exists(e.path) and not os.path.isfile(e.path):
                yield "special", path, e.path
            else:
                yield "file", path, e.path  # a dangling one too: reading it fails
        elif e.is_dir():
            yield from model_walk(e.path, path)
        elif e.is_file():
            yield "file", path, e.path
        else:
            yield "special", path, e.path


_REPORTS = {}


def expected_file(shown, real):
    """info --json's object for the file, by the reference; not_opened when it
    cannot be read. Hard links to one file are worked out once."""
    try:
        st = os.stat(real)
        key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
        if key not in _REPORTS:
            with open(real, "rb") as f:
                data = f.read()
            _REPORTS[key] = (json.dumps(reference.expected_report("", data)), data)
    except OSError:
        return {"image": shown, "status": "not_opened"}, None
    text, data = _REPORTS[key]
    report = json.loads(text)
    report["image"] = shown
    return report, data


def main_code(report):
    for block in report.get("blocks", []):
        if block["id"] == "0x%08X" % reference.MAINCODE_ID and block["found"]:
            return block
    return None


def block_hash(data, block):
    saved = reference.saved_bytes(data, block)
    return hashlib.sha256(saved).hexdigest() if saved is not None else None


def stamp_text(stamp):
    """A stamp in a table: its bytes (JSON gives each as U+00XX) printable
    ASCII as they are, every other byte and '\\' as \\xNN."""
    return "".join(c if 0x20 <= ord(c) < 0x7F and c != "\\" else "\\x%02X" % ord(c) for c in stamp)


def expected_line(report, data, hashed):
    """BOARD SIZE VERSION DATE [SHA-256] PATH, tab-separated; the path as
    every table shows a name, so a tab or newline in it stays escaped."""
    accepted = report["status"] == "ok"
    main = main_code(report) if accepted else None

    def dash(v):
        return v if v else "-"

    hints = report.get("hints") or []
    status = report["status"] + (":" + hints[0]["kind"] if hints else "")
    fields = [
        report["board"]["name"] if accepted else status,
        str(report["size"]) if "size" in report else "-",
        dash(main and stamp_text(main["version"])),
        dash(main and stamp_text(main["date"])),
    ]
    if hashed:
        fields.append(dash(main and block_hash(data, main)))
    name = (
        bytes.fromhex(report["image_hex"])
        if "image_hex" in report
        else report["image"].encode("utf-8")
    )
    fields.append(names.shown_name(name))
    return "\t".join(fields) + "\n"


def expected_json(report, data, hashed):
    if hashed and report["status"] == "ok":
        for block in report["blocks"]:
            if block["found"] and block["extent"] is not None:
                block["sha256"] = block_hash(data, block)
    return report


class Model:
    """What scan of `roots` must print and count."""

    def __init__(self, roots, cwd):
        self.files = []  # (report, data)
        self.folder_links = self.specials = 0
        for root in roots:
            real = os.path.join(cwd, root.replace(separator(), "/"))
            walk = model_walk(real, root) if os.path.isdir(real) else [("file", root, real)]
            for kind, shown, path in walk:
                if kind == "file":
                    self.files.append(expected_file(shown, path))
                elif kind == "folder_link":
                    self.folder_links += 1
                else:
                    self.specials += 1

    def shown(self, all_files):
        return [(r, d) for r, d in self.files if all_files or r["status"] == "ok"]

    def text(self, all_files, hashed):
        return "".join(expected_line(r, d, hashed) for r, d in self.shown(all_files))

    def json(self, all_files, hashed):
        return [expected_json(r, d, hashed) for r, d in self.shown(all_files)]

    def count(self, status):
        return sum(1 for r, _ in self.files if r["status"] == status)


# ------------------------------------------------------------------ runs --


class Run:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return "exit %d\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


def decode(raw):
    return raw.replace(b"\r\n", b"\n").decode("utf-8", "surrogateescape")


def run_cli(args, cwd, stdin=None):
    proc = subprocess.run(
        program.EMULATOR + [program.CLI] + list(args),
        cwd=cwd,
        input=stdin,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=300,
    )
    return Run(proc.returncode, decode(proc.stdout), decode(proc.stderr))


def utf8_name(name):
    """A JSON name written a byte per \\u00XX read back as the UTF-8 it spells."""
    try:
        return name.encode("latin-1").decode("utf-8")
    except UnicodeError:
        return name


class ScanCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvanta-scan-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def make(self, name, *options):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        proc = subprocess.run(
            program.EMULATOR + [program.MAKER, "--size", "65536"] + list(options) + [name],
            cwd=self.dir,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def cli(self, *args, stdin=None):
        return run_cli(args, self.dir, stdin)

    def build_tree(self):
        """Nested folders, each board, stray files, an empty file; natively also
        links to a file and to a folder that loops back, a dangling-free FIFO
        and names that a sort of whole paths would order otherwise."""
        rng = random.Random(20)
        entries = [
            ("tree/B.bin", ("--model", "1")),  # upper case sorts first
            ("tree/a/deep/x.bin", ("--model", "3")),
            ("tree/a-b.bin", ("--model", "2")),  # after the folder "a"
            ("tree/a b/c.bin", ("--model", "1")),
            ("tree/a b/no-main.bin", ("--model", "1", "--omit", "maincode")),
            ("tree/odd.bin", ("--model", "2", "--variant-byte", "0xEE")),
            ("tree/z/random.bin", ("--model", "3", "--random")),
        ]
        if self.opens_non_ascii_names():
            entries.append(("tree/z/\u00e9t\u00e9.bin", ("--model", "2")))  # after ASCII
        for name, options in entries:
            self.make(name, *options)
        self.write("tree/a.txt", b"notes about the dumps\n")
        self.write("tree/empty.bin", b"")
        self.write("tree/z/picture.jpg", bytes(rng.randrange(256) for _ in range(5000)))
        self.write("tree/z/short.bin", images.model_image(2)[:0x2000])
        os.makedirs(self.path("tree/z/empty folder"))
        if native():
            os.symlink("B.bin", self.path("tree/link-to-file"))
            os.symlink("..", self.path("tree/a/loop"))
            os.mkfifo(self.path("tree/z/fifo"))
        return "tree"

    def opens_non_ascii_names(self):
        """Natively always; a Windows build once its file layer opens the
        walk's UTF-8 names through the wide interface (probed)."""
        if native():
            return True
        self.write("probe/\u00e9.bin", images.model_image(1))
        opened = self.cli("scan", "probe").code == 0
        shutil.rmtree(self.path("probe"))
        return opened

    def parse_json_lines(self, run):
        self.assertTrue(run.out == "" or run.out.endswith("\n"), run)
        try:
            reports = [json.loads(line) for line in run.out.split("\n")[:-1]]
        except ValueError as e:
            self.fail("a line is not JSON (%s): %r" % (e, run))
        for report in reports:
            report["image"] = utf8_name(report["image"])
        return reports

    def summary(self, run):
        """The summary's counts: {"images": n, "rejected": n, ...}."""
        counts = {}
        for key in ("images", "rejected", "unreadable", "skipped"):
            found = re.search(r"^%s: (\d+)" % key, run.err, re.M)
            self.assertIsNotNone(found, "no %s count: %r" % (key, run))
            counts[key] = int(found.group(1))
        found = re.search(r"^scan: (\d+) files? read, .*\((\d+) bytes?\)", run.err, re.M)
        self.assertIsNotNone(found, run)
        counts["files"], counts["bytes"] = int(found.group(1)), int(found.group(2))
        return counts


# ----------------------------------------------------------------- tests --


class OutputTests(ScanCase):
    def test_every_mode_prints_the_model_in_walk_order_whatever_the_threads(self):
        root = self.build_tree()
        model = Model([root], self.dir)
        self.assertGreater(model.count("ok"), 4)
        self.assertGreater(len(model.files) - model.count("ok"), 4)
        modes = [
            (),
            ("--all",),
            ("--hash",),
            ("--json",),
            ("--json", "--all"),
            ("--json", "--hash"),
        ]
        for mode in modes:
            for jobs in ("-j1", "-j8"):
                with self.subTest(mode=mode, jobs=jobs):
                    run = self.cli("scan", root, "--no-progress", jobs, *mode)
                    self.assertEqual(run.code, 0, run)
                    all_files, hashed = "--all" in mode, "--hash" in mode
                    if "--json" in mode:
                        self.assertEqual(self.parse_json_lines(run), model.json(all_files, hashed))
                    else:
                        self.assertEqual(run.out, model.text(all_files, hashed))

    def test_summary_counts_what_the_model_counts(self):
        root = self.build_tree()
        image = images.model_image(2)
        self.write(
            "tree/swapped.bin",
            b"".join(image[i + 1 : i + 2] + image[i : i + 1] for i in range(0, len(image), 2)),
        )
        model = Model([root], self.dir)
        run = self.cli("scan", root, "-j", "3")
        self.assertEqual(run.code, 0, run)
        self.assertNotIn("normalize can mend", run.err, "no hints without --all")
        # With --all, the rejected files normalize can mend, by the kind of
        # their one hint with a fix.
        mendable = {}
        for report, _ in model.files:
            fixes = [h for h in report.get("hints") or [] if h["fix"]]
            if len(fixes) == 1:
                mendable[fixes[0]["kind"]] = mendable.get(fixes[0]["kind"], 0) + 1
        self.assertGreater(len(mendable), 0)
        all_run = self.cli("scan", root, "--all", "-j", "3")
        kinds = ["byte_swapped", "word_reversed", "shifted"]
        self.assertIn(
            "normalize can mend: %d (%s)\n"
            % (
                sum(mendable.values()),
                ", ".join("%s: %d" % (k, mendable[k]) for k in kinds if k in mendable),
            ),
            all_run.err,
        )
        counts = self.summary(run)
        rejected = len(model.files) - model.count("ok")
        self.assertEqual(
            counts,
            {
                "files": len(model.files),
                "bytes": sum(len(d) for _, d in model.files if d is not None),
                "images": model.count("ok"),
                "rejected": rejected,
                "unreadable": 0,
                "skipped": model.folder_links + model.specials,
            },
        )
        for status in ("no_bootloader", "no_maincode", "unrecognised_variant"):
            with self.subTest(status=status):
                self.assertIn("%s: %d" % (status, model.count(status)), run.err)
        # Every board with its count, in the table's order.
        boards = {}
        for report, _ in model.files:
            if report["status"] == "ok":
                key = (report["board"]["model"], report["board"]["name"])
                boards[key] = boards.get(key, 0) + 1
        self.assertGreater(len(boards), 2)
        self.assertIn(
            "images: %d (%s)\n"
            % (
                model.count("ok"),
                ", ".join("%s: %d" % (name, n) for (_, name), n in sorted(boards.items())),
            ),
            run.err,
        )
        self.assertNotIn("\r", run.err, "no progress line on a pipe")

    def test_files_and_folders_given_together_keep_their_order(self):
        root = self.build_tree()
        operands = ["%s/z" % root, "%s/B.bin" % root, "%s/a" % root]
        operands = [o.replace("/", separator()) for o in operands]
        run = self.cli("scan", "--all", *operands)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.out, Model(operands, self.dir).text(True, False))


class ExitTests(ScanCase):
    def test_exit_codes_and_what_is_named_on_stderr(self):
        self.make("good/img.bin", "--model", "1")
        self.write("stray/notes.txt", b"no image here\n")
        cases = [
            # operands, exit code, text stderr must hold
            (["good"], 0, None),
            (["stray"], 1, None),
            (["stray", "good"], 0, None),
            (["good", "missing.bin"], 3, "missing.bin: "),
            (["missing-folder", "stray"], 3, "missing-folder: "),
        ]
        if native():
            os.symlink("nowhere.bin", self.path("dangling"))
            cases.append((["dangling", "good/img.bin"], 3, "dangling: "))
        for operands, code, named in cases:
            with self.subTest(operands=operands):
                run = self.cli("scan", *operands)
                self.assertEqual(run.code, code, run)
                if named:
                    self.assertRegex(
                        run.err,
                        re.escape("korvanta-cli: ")
                        + ".*"
                        + named
                        + ".*(No such file|cannot find|not found)",
                    )
                    self.assertEqual(self.summary(run)["unreadable"], 1, run)
                # The others are still reported.
                self.assertEqual(run.out.count("\n"), 1 if "good" in " ".join(operands) else 0, run)

    def test_a_folder_that_cannot_be_listed_is_named_and_the_rest_is_read(self):
        if not native() or os.geteuid() == 0:
            self.skipTest("needs a folder this user cannot list")
        self.make("top/a.bin", "--model", "1")
        self.make("top/locked/b.bin", "--model", "1")
        self.make("top/z.bin", "--model", "2")
        os.chmod(self.path("top/locked"), 0)
        self.addCleanup(os.chmod, self.path("top/locked"), stat.S_IRWXU)
        run = self.cli("scan", "top")
        self.assertEqual(run.code, 3, run)
        self.assertIn("top/locked: cannot be listed: Permission denied", run.err)
        self.assertEqual(
            [line.split("\t")[-1] for line in run.out.splitlines()], ["top/a.bin", "top/z.bin"]
        )

    def test_a_system_short_of_threads_gives_the_same_output(self):
        if not address_space_can_be_bounded():
            self.skipTest("ulimit -v")
        os.makedirs(self.path("d"))
        self.make("d/0.bin", "--model", "1")
        for n in range(1, 40):
            os.link(self.path("d/0.bin"), self.path("d/%d.bin" % n))
        expected = self.cli("scan", "d", "-j", "2")
        # 60 MB of address space: a few of 256 threads start, the rest not.
        shell = "ulimit -v 60000; exec %s scan d -j 256" % program.CLI
        proc = subprocess.run(
            ["sh", "-c", shell],
            cwd=self.dir,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=120,
        )
        err = proc.stderr.decode()
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(proc.stdout.decode(), expected.out)
        self.assertRegex(
            err, r"^korvanta-cli: scan: \d+ of 256 threads started \(.*\): " r"going on with them\n"
        )
        self.assertEqual(err.count("threads started"), 1)

    def test_usage_errors(self):
        cases = [
            ([], "scan needs a PATH or --files-from FILE"),
            (["x", "-j", "0"], "-j needs a number of threads from 1 to 256"),
            (["x", "-j2x"], "-j needs a number"),
            (["x", "-0"], "-0 separates the paths of --files-from"),
            (["x", "--progress", "--no-progress"], "not both"),
            (["x", "-o", "d"], "-o belongs to extract, not scan"),
            (["x", ""], "a path is empty"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.cli("scan", *args)
                self.assertEqual(run.code, 2, run)
                self.assertIn(message, run.err)
                self.assertEqual(run.out, "")


class ListTests(ScanCase):
    def test_files_from_a_list_after_the_operands(self):
        self.make("a.bin", "--model", "1")
        self.make("b c.bin", "--model", "3")
        self.write("notes.txt", b"text\n")
        names = ["b c.bin", "notes.txt", "a.bin"]
        if native():
            self.make("new\nline.bin", "--model", "2")
            names.insert(1, "new\nline.bin")
        nul_list = "".join(n + "\0" for n in names).encode()
        self.write("list0", nul_list)
        line_names = [n for n in names if "\n" not in n]
        cases = [
            # arguments, standard input, the paths in their order
            (["--files-from", "list0", "-0"], None, names),
            (["a.bin", "--files-from=-", "--null"], nul_list, ["a.bin"] + names),
            (["--files-from", "-"], ("\n".join(line_names) + "\n\n").encode(), line_names),
            (["--files-from", "-"], "\n".join(line_names).encode(), line_names),
        ]
        for args, stdin, paths in cases:
            with self.subTest(args=args):
                run = self.cli("scan", "--json", "--all", *args, stdin=stdin)
                self.assertEqual(run.code, 0, run)
                self.assertEqual([r["image"] for r in self.parse_json_lines(run)], paths)
                self.assertEqual(
                    self.parse_json_lines(run), Model(paths, self.dir).json(True, False)
                )
                # In text, one line per file whatever the names hold.
                run = self.cli("scan", "--all", *args, stdin=stdin)
                self.assertEqual(run.code, 0, run)
                self.assertEqual(run.out, Model(paths, self.dir).text(True, False))

    def test_a_list_the_scan_cannot_take_is_refused_at_its_line(self):
        self.make("a.bin", "--model", "1")
        longest = 4095 if native() else 32767
        too_long = b"a.bin\n" + b"d/" * (longest // 2) + b"x.bin\n"
        cases = [
            # arguments, the list, the message's end, lines before it printed
            (
                ["--files-from", "-"],
                b"a.bin\n" + b"a.bin\0b.bin\n",
                "-: line 2 holds a NUL byte: " "a list of NUL-separated paths needs -0",
                1,
            ),
            (
                ["--files-from", "-"],
                too_long,
                "-: line 2 is longer than the longest path the " "system takes (%d)" % longest,
                1,
            ),
            (
                ["--files-from", "-", "-0"],
                too_long.replace(b"\n", b"\0"),
                "-: path 2 is " "longer than the longest path the system takes (%d)" % longest,
                1,
            ),
        ]
        for args, listed, message, lines in cases:
            with self.subTest(message=message):
                run = self.cli("scan", *args, stdin=listed)
                self.assertEqual(run.code, 2, run)
                self.assertIn("korvanta-cli: " + message + "\n", run.err)
                self.assertEqual(run.out.count("\n"), lines, run)
        # A path just as long as the system takes is read (and not found).
        run = self.cli("scan", "--files-from", "-", stdin=b"x" * longest + b"\n")
        self.assertEqual(run.code, 3, run)

    def test_an_endless_list_without_separators_is_refused_in_bounded_memory(self):
        if not native():
            self.skipTest("/dev/zero and tr")
        cases = [
            ("cat /dev/zero", [], "-0"),
            ("tr '\\0' a < /dev/zero", [], "longer than the longest path"),
        ]
        for feed, extra, named in cases:
            with self.subTest(feed=feed):
                # 64 MiB of address space: a list kept whole would end in a crash
                # (under the sanitizers only the refusal is checked).
                bound = "ulimit -v 65536; " if address_space_can_be_bounded() else ""
                shell = "%s%s | %s scan -j 1 --files-from - %s" % (
                    bound,
                    feed,
                    program.CLI,
                    " ".join(extra),
                )
                proc = subprocess.run(
                    ["sh", "-c", shell],
                    cwd=self.dir,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                    timeout=120,
                )
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(named, proc.stderr.decode())

    def test_a_list_that_cannot_be_read(self):
        self.make("a.bin", "--model", "1")
        run = self.cli("scan", "a.bin", "--files-from", "no-such-list")
        self.assertEqual(run.code, 3, run)
        self.assertIn("no-such-list: the list of paths cannot be read", run.err)
        self.assertEqual(run.out.count("\n"), 1, run)


class StreamTests(ScanCase):
    def setUp(self):
        if not native():
            self.skipTest("FIFOs, signals and pseudo-terminals of Linux")
        super().setUp()

    def many_files(self, count):
        os.makedirs(self.path("many"))
        self.make("many/0000.bin", "--model", "1", "--size", "1048576")
        for n in range(1, count):
            os.link(self.path("many/0000.bin"), self.path("many/%04d.bin" % n))
        return "many"

    def test_a_killed_run_has_printed_whole_lines_of_what_it_finished(self):
        root = self.many_files(3000)
        expected = Model([root], self.dir).text(False, False).splitlines(keepends=True)
        proc = subprocess.Popen(
            [program.CLI, "scan", root, "-j", "2"],
            cwd=self.dir,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        first = proc.stdout.readline()
        proc.send_signal(signal.SIGKILL)
        rest = proc.stdout.read()
        proc.stdout.close()
        proc.wait()
        self.assertEqual(proc.returncode, -signal.SIGKILL)
        lines = (first + rest).decode().splitlines(keepends=True)
        self.assertGreater(len(lines), 0)
        self.assertLess(len(lines), len(expected), "killed before the end")
        self.assertEqual(lines, expected[: len(lines)])

    def test_a_result_is_printed_while_the_list_is_still_coming(self):
        self.make("a.bin", "--model", "1")
        self.make("b.bin", "--model", "2")
        for jobs in ("-j1", "-j2"):
            with self.subTest(jobs=jobs):
                proc = subprocess.Popen(
                    [program.CLI, "scan", "--files-from", "-", jobs],
                    cwd=self.dir,
                    stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL,
                )
                proc.stdin.write(b"a.bin\n")
                proc.stdin.flush()
                # The list stays open: a.bin's line must come all the same (the
                # wait only guards against a hang).
                ready, _, _ = select.select([proc.stdout], [], [], 30)
                first = proc.stdout.readline() if ready else b""
                proc.stdin.write(b"b.bin\n")
                proc.stdin.close()
                rest = proc.stdout.read()
                proc.stdout.close()
                proc.wait()
                self.assertTrue(first.endswith(b"\ta.bin\n"), first)
                self.assertTrue(rest.endswith(b"\tb.bin\n"), rest)
                self.assertEqual(proc.returncode, 0)

    def stderr_on_a_terminal(self, args, columns=80):
        import fcntl
        import pty
        import struct
        import termios

        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        proc = subprocess.Popen(
            [program.CLI] + args, cwd=self.dir, stdout=subprocess.PIPE, stderr=slave
        )
        os.close(slave)
        out = proc.stdout.read()
        proc.stdout.close()
        err = b""
        while True:
            ready, _, _ = select.select([master], [], [], 5)
            if not ready:
                break
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            err += chunk
        os.close(master)
        proc.wait()
        return out, err.decode("utf-8", "replace")

    def test_the_progress_line_on_a_terminal_and_not_on_a_pipe(self):
        root = self.many_files(200)
        progress = re.compile(
            r"\r\d+(/\d+)? files?  [0-9./]+ MiB  (\d+%  )?\d+:\d\d  [0-9.]+ MiB/s"
        )
        cases = [
            # arguments, stderr a terminal, progress shown
            ([], True, True),
            (["--no-progress"], True, False),
            ([], False, False),
            (["--progress"], False, True),
        ]
        for extra, terminal, shown in cases:
            with self.subTest(extra=extra, terminal=terminal):
                args = ["scan", root, "-j", "2"] + extra
                if terminal:
                    out, err = self.stderr_on_a_terminal(args)
                else:
                    run = self.cli(*args)
                    out, err = run.out.encode(), run.err
                self.assertEqual(out.count(b"\n"), 200)
                self.assertEqual(bool(progress.search(err)), shown, repr(err))
                # The summary starts on a line of its own.
                self.assertRegex(err, r"(^|\n|\r *\r)scan: 200 files read")

    def long_named_files(self, count):
        """`count` links to one image, each with a path of about 3,800 bytes,
        so that a --json --hash line is longer than a pipe takes at once."""
        folder = os.path.join("long", *(["%s" % ("d" * 200)] * 17))
        os.makedirs(self.path(folder))
        first = os.path.join(folder, "0000" + "f" * 150 + ".bin")
        self.make(first, "--model", "1", "--size", "1048576")
        for n in range(1, count):
            os.link(
                self.path(first), self.path(os.path.join(folder, "%04d" % n + "f" * 150 + ".bin"))
            )
        return "long"

    def on_a_terminal(self, args, columns):
        """Starts the program with stderr on a pseudo-terminal `columns` wide,
        read on a thread of its own; stdout a pipe left to the caller."""
        import fcntl
        import pty
        import struct
        import termios
        import threading

        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        proc = subprocess.Popen(
            [program.CLI] + args, cwd=self.dir, stdout=subprocess.PIPE, stderr=slave
        )
        err = bytearray()

        def drain():
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                err.extend(chunk)

        reader = threading.Thread(target=drain)
        reader.start()

        def finish():
            proc.wait()
            os.close(slave)
            reader.join()
            os.close(master)
            return err.decode("utf-8", "replace")

        return proc, slave, finish

    def test_a_stop_signal_ends_the_scan_between_two_lines_with_a_summary(self):
        root = self.long_named_files(300)
        args = ["scan", "--json", "--hash", "-j", "2", root]
        expected = self.cli(*args).out.splitlines(keepends=True)
        self.assertEqual(len(expected), 300)
        self.assertGreater(min(len(line) for line in expected), 5000)
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            with self.subTest(signal=sig):
                proc, _, finish = self.on_a_terminal(args, 80)
                first = proc.stdout.readline()
                # stdout is not read on: the scan waits in the middle of a line.
                proc.send_signal(sig)
                while proc.poll() is None:  # until the signal is taken
                    with open("/proc/%d/status" % proc.pid) as status:
                        pending = re.search(r"^ShdPnd:\s*([0-9a-f]+)", status.read(), re.M)
                    if not pending or int(pending.group(1), 16) == 0:
                        break
                out = (first + proc.stdout.read()).decode()
                proc.stdout.close()
                err = finish()
                self.assertEqual(proc.returncode, code, err)
                lines = out.splitlines(keepends=True)
                self.assertTrue(out.endswith("\n"), "a line left half written")
                self.assertLess(len(lines), len(expected), "stopped before the end")
                self.assertEqual(lines, expected[: len(lines)])
                # The progress line cleared, then the summary of what was printed.
                self.assertRegex(err, r"(^|\r *\r)scan: interrupted: %d files? read" % len(lines))
                self.assertIn("images: %d (" % len(lines), err)

    def test_the_progress_line_fits_the_terminal_and_follows_a_resize(self):
        import fcntl
        import struct
        import termios

        root = self.many_files(3000)
        for columns in (40, 80, 200):
            with self.subTest(columns=columns):
                proc, slave, finish = self.on_a_terminal(
                    ["scan", "--hash", "-j", "2", root], columns
                )
                proc.stdout.readline()
                # Narrowed while the scan waits on its stdout, then let go on.
                narrow = columns // 2
                fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, narrow, 0, 0))
                out = proc.stdout.read()
                proc.stdout.close()
                err = finish()
                self.assertEqual(proc.returncode, 0, err)
                self.assertEqual(out.count(b"\n"), 2999)
                shown = err[: err.index("scan: 3000 files read")]
                drawn = [part for part in shown.split("\r") if part.strip()]
                self.assertGreater(len(drawn), 1, repr(shown))
                first, later = drawn[0], drawn[1:]
                # The first may be drawn before or after the narrowing.
                self.assertLess(len(first), columns)
                # The total long before the end (counted ahead of the reading).
                self.assertIn("/3000 files", later[0], repr(shown))
                self.assertNotIn("3000/3000", later[0], repr(shown))
                if columns == 200:  # 100 columns: every field, once the bytes are counted
                    full = re.compile(
                        r"^\d+/3000 files  [0-9.]+/3000.0 MiB  \d+%  "
                        r"\d:\d\d  [0-9.]+ MiB/s  \d:\d\d left *$"
                    )
                    self.assertTrue(any(full.match(part) for part in later), repr(shown))
                for part in later:
                    self.assertLess(len(part), narrow, repr(shown))
                self.assertNotIn("\n", shown, "nothing else on the progress line's row")

    def test_fifos_and_sockets_are_skipped_without_being_opened(self):
        import socket

        self.make("d/a.bin", "--model", "1")
        os.mkfifo(self.path("d/fifo"))
        server = socket.socket(socket.AF_UNIX)
        server.bind(self.path("d/socket"))
        self.addCleanup(server.close)
        for operands in (["d"], ["d/fifo", "d/a.bin"]):
            with self.subTest(operands=operands):
                run = self.cli("scan", *operands)  # would block on opening the FIFO
                self.assertEqual(run.code, 0, run)
                self.assertEqual(self.summary(run)["skipped"], 2 if operands == ["d"] else 1)


def main():
    global SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--sanitized", default="")
    args, rest = parser.parse_known_args()
    SANITIZED = bool(args.sanitized)
    program.configure(args)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
