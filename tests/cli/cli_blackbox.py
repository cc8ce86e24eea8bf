#!/usr/bin/env python3
"""Black-box tests of korvanta-cli: runs the built program (natively or under
an emulator such as wine64) on bundled sample images and on damaged images
built here, and checks its output, its JSON (parsed) and its exit codes.

    cli_blackbox.py --cli PROGRAM [--maker PROGRAM] [--emulator EMU] [--samples DIR]
                    [--expect-version X.Y.Z] [--expect-commit=DESCRIBE]
                    [unittest names...]

--expect-commit is what `git describe --always --dirty` said when the build
was configured (empty outside a git checkout): --version names it.
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

from testkit import program
from testkit.images import build_image, damaged_images, end_image, header, model_image
from testkit.names import json_name, name_text, shown_name, svg_text, unicode_names
from testkit.program import CliCase
from testkit.reference import (
    BOOTLOADER_ID,
    MAINCODE_ID,
    diff_exit_code,
    expected_diff,
    expected_hashed_report,
    expected_report,
    saved_bytes,
)

EXPECT_VERSION = None
EXPECT_COMMIT = None

# ------------------------------------------------------------------ info --


class InfoTests(CliCase):
    def test_bundled_samples_agree_with_the_reference(self):
        files = self.sample_files()
        if not files:
            self.skipTest("no bundled samples")
        models_seen = set()
        for file_name in files:
            with self.subTest(sample=file_name):
                name = self.sample(file_name)
                run, report = self.info_json(name)
                self.assertEqual(run.code, 0, run)
                self.assertEqual(report, expected_report(name, self.read(name)))
                models_seen.add(report["board"]["model"])
                self.assertTrue(all(b["found"] for b in report["blocks"]), report)
        self.assertEqual(models_seen, {1, 2, 3}, "the samples cover the three variants")

    def test_damaged_images_agree_with_the_reference(self):
        for label, data, status, code in damaged_images():
            with self.subTest(image=label):
                name = self.write("image.bin", data)
                run, report = self.info_json(name)
                self.assertEqual(report["status"], status, run)
                self.assertEqual(run.code, code, run)
                self.assertEqual(report, expected_report(name, data))
                if status != "ok":
                    self.assertIsNone(report["board"])
                    self.assertEqual(report["blocks"], [])
                    self.assertIn(name, run.err)

    def test_maker_images_agree_with_the_reference(self):
        cases = [
            ("1", []),
            ("2", []),
            ("3", []),
            ("3", ["--omit", "logo_radio", "--omit", "CAS_data"]),
            ("2", ["--duplicate", "logo", "--duplicate", "userdb"]),
            ("1", ["--extent", "userdb=0xFFFFFFFF", "--extent", "bootloader=0"]),
            ("3", ["--truncate", "3000000"]),
            ("2", ["--truncate", "131100"]),
            ("1", ["--variant-byte", "66"]),
            ("3", ["--variant-byte", "98"]),
            ("1", ["--omit", "maincode"]),
            ("2", ["--omit", "bootloader"]),
        ]
        statuses = set()
        for model, options in cases:
            with self.subTest(model=model, options=options):
                name = self.make("made.bin", "--model", model, *options)
                data = self.read(name)
                run, report = self.info_json(name)
                expected = expected_report(name, data)
                self.assertEqual(report, expected)
                self.assertEqual(run.code, 0 if expected["status"] == "ok" else 1, run)
                statuses.add(report["status"])
        self.assertEqual(statuses, {"ok", "no_bootloader", "no_maincode", "unrecognised_variant"})

    def test_answers_spelled_out(self):
        # A few answers spelled out, so a fault shared with the reference shows.
        data = model_image(
            2,
            extra=[
                (0x30000, 0x0EF10100, 0x100, 0, b"second", b"copy"),
                (0x3F000, 0x02FD0300, 0x10000, 0, b"big", b""),
            ],
        )
        name = self.write("b.bin", data)
        run, report = self.info_json(name)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(report["board"], {"model": 2, "name": "ALI-3329B DVR CI"})
        blocks = {b["name"]: b for b in report["blocks"]}
        self.assertEqual(
            [b["name"] for b in report["blocks"]],
            [
                "bootloader",
                "maincodeB",
                "CAS_data",
                "ScriptGUI",
                "logo",
                "logo_radio",
                "defaultdb",
                "userdb",
            ],
        )
        self.assertEqual(blocks["ScriptGUI"]["matches"], 2)
        self.assertEqual(blocks["ScriptGUI"]["offset"], 0x30000)
        self.assertEqual(blocks["ScriptGUI"]["version"], "second")
        self.assertEqual(blocks["logo_radio"]["offset"], 0x3F000)
        self.assertEqual(blocks["logo_radio"]["extent"], 0x10000)
        self.assertIs(blocks["logo_radio"]["past_end"], True)
        self.assertEqual(blocks["maincodeB"]["offset"], 0x4000)
        self.assertEqual(blocks["maincodeB"]["version"], "V1.02.01")
        self.assertEqual(blocks["maincodeB"]["date"], "2024-02-11")
        self.assertIs(blocks["userdb"]["past_end"], False)
        self.assertEqual(report["blocks"][1]["id"], "0x01FE0101")

    def test_missing_file(self):
        run, report = self.info_json("no-such-image.bin")
        self.assertEqual(run.code, 1, run)
        self.assertEqual(
            report,
            {
                "image": "no-such-image.bin",
                "size": 0,
                "status": "not_opened",
                "board": None,
                "blocks": [],
                "hints": [],
            },
        )
        self.assertFalse(self.exists("no-such-image.bin"), "a missing image is never created")
        text = self.cli("info", "no-such-image.bin")
        self.assertEqual(text.code, 1, text)
        self.assertIn("cannot be opened", text.out)

    def test_opens_the_image_once(self):
        """One open and one pass: every block is told from one read of the image."""
        strace = shutil.which("strace")
        if program.EMULATOR or not strace:
            self.skipTest("needs strace and a native build")
        name = self.sample((self.sample_files() or ["ali3329c.bin"])[0])
        for args in (
            ["info", name],
            ["info", name, "--json"],
            ["info", name, "--hash"],
            ["diff", name, name],
            ["extract", name, "--all", "-o", "."],
        ):
            with self.subTest(args=args):
                proc = self.traced_opens(strace, args)
                opens = [ln for ln in proc.stderr.splitlines() if '"%s"' % name in ln]
                expected = {"info": 1, "diff": 2}.get(
                    args[0], 1 + len(expected_report(name, self.read(name))["blocks"])
                )
                self.assertEqual(len(opens), expected, proc.stderr)

    def traced_opens(self, strace, args):
        """Runs the program under strace; its stderr lists every file opened."""
        return subprocess.run(
            [strace, "-f", "-e", "trace=open,openat,openat2", program.CLI] + args,
            cwd=self.dir,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
            timeout=60,
        )

    def test_libcrypto_is_opened_for_hash_only(self):
        """Loading libcrypto costs every process; only --hash needs it."""
        strace = shutil.which("strace")
        if program.EMULATOR or not strace:
            self.skipTest("needs strace and a native build")
        name = self.write("x.bin", model_image(3))
        for args, loads in (
            (["info", name], False),
            (["diff", name, name], False),
            (["info", name, "--hash"], True),
        ):
            with self.subTest(args=args):
                proc = self.traced_opens(strace, args)
                self.assertEqual("libcrypto.so" in proc.stderr, loads, proc.stderr)

    def test_json_escaping_is_ascii_with_u00xx(self):
        data = build_image(
            0x2000,
            [
                (0, BOOTLOADER_ID, 0x80, 0, b'a"b\\c\x01\xe9', b"\x7f"),
                (0x100, MAINCODE_ID, 0x80, 0, b"", b""),
            ],
        )
        name = self.write("odd.bin", data)
        run, report = self.info_json(name)
        self.assertEqual(run.code, 0, run)
        raw = run.out
        self.assertTrue(all(0x20 <= ord(c) <= 0x7E or c == "\n" for c in raw), raw)
        self.assertIn(r'"a\"b\\c\u0001\u00E9"'.lower(), raw.lower())
        self.assertIn(r'"\u007F"'.lower(), raw.lower())
        self.assertEqual(report["blocks"][0]["version"], 'a"b\\c\x01\xe9')

    def test_image_path_is_escaped_too(self):
        data = model_image(3)
        name = self.write(
            'we"ird\\name.bin' if os.name != "nt" and not program.EMULATOR else "we ird#name.bin",
            data,
        )
        run, report = self.info_json(name)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(report["image"], name)

    def test_text_table(self):
        data = model_image(
            2,
            extra=[
                (0x30000, 0x0EF10100, 0x100, 0, b"second", b"copy"),
                (0x3F000, 0x02FD0300, 0x10000, 0, b"big", b""),
            ],
        )
        name = self.write("table.bin", data)
        run = self.cli("info", name)
        self.assertEqual(run.code, 0, run)
        lines = run.out.split("\n")
        self.assertIn("table.bin", lines[0])
        self.assertIn("%d bytes" % len(data), lines[1])
        self.assertIn("ALI-3329B DVR CI", lines[2])
        head = next(i for i, l in enumerate(lines) if l.split()[:2] == ["#", "Name"])
        titles = ["Name", "Id", "Offset", "Extent", "Version", "Date"]
        starts = [lines[head].index(t) for t in titles]
        rows = lines[head + 1 : head + 9]
        expected = expected_report(name, data)["blocks"]
        for row, block in zip(rows, expected):
            with self.subTest(row=row):
                self.assertEqual(row.split()[0], str(block["index"]))
                # every value starts exactly under its column title
                self.assertEqual(row[starts[0] :].split()[0], block["name"])
                self.assertEqual(row[starts[1] :].split()[0], block["id"])
                offset = row[starts[2] :].split()[0]
                extent = row[starts[3] :].split()[0]
                if block["found"]:
                    self.assertEqual(offset.rstrip("*"), "0x%08X" % block["offset"])
                    self.assertEqual(offset.endswith("*"), block["matches"] > 1)
                    self.assertEqual(extent.rstrip("!"), "0x%08X" % block["extent"])
                    self.assertEqual(extent.endswith("!"), block["past_end"])
                    self.assertEqual(row[starts[4] :].split()[0], block["version"])
                else:
                    self.assertEqual((offset, extent), ("-", "-"))
        notes = "\n".join(lines[head + 9 :])
        self.assertIn("ScriptGUI", notes)
        self.assertIn("2 times", notes)
        self.assertIn("!", notes)

    def test_a_block_ending_at_the_image_end_is_not_past_it(self):
        # The header's extent reaches the image's last byte exactly, then one past it.
        for extent, past in ((0x1000, False), (0x1001, True)):
            with self.subTest(extent=extent):
                data = end_image(extent)
                name = self.write("end.bin", data)
                run, report = self.info_json(name)
                self.assertEqual(run.code, 0, run)
                block = report["blocks"][5]
                self.assertEqual(
                    (block["name"], block["offset"], block["extent"]),
                    ("logo_radio", 0x3F000, extent),
                )
                self.assertEqual(block["offset"] + block["extent"] - len(data), extent - 0x1000)
                self.assertIs(block["past_end"], past)
                rows = {
                    ln.split()[1]: ln.split()
                    for ln in self.cli("info", name).out.split("\n")
                    if len(ln.split()) > 2 and ln.split()[0].isdigit()
                }
                self.assertEqual(rows["logo_radio"][4], "0x%08X%s" % (extent, "!" if past else ""))

    def test_text_shows_missing_blocks_and_unreadable_extent(self):
        data = model_image(1, omit=("CAS_data",), size=0x3F00C)
        data = data[:0x3F004] + struct.pack(">I", 0x04FB0100) + b"\0\0\0\0" + b"\0\0"
        name = self.write("cut.bin", data)
        run = self.cli("info", name)
        self.assertEqual(run.code, 0, run)
        rows = {
            ln.split()[1]: ln.split()
            for ln in run.out.split("\n")
            if len(ln.split()) > 2 and ln.split()[0].isdigit()
        }
        self.assertEqual(rows["CAS_data"][3:5], ["-", "-"])
        self.assertEqual(rows["userdb"][3], "0x0003F004*")  # also at 0x18000
        self.assertEqual(rows["userdb"][4], "?")

    def test_rejected_text(self):
        for label, data, status, code in damaged_images():
            if status == "ok":
                continue
            with self.subTest(image=label):
                name = self.write("rej.bin", data)
                run = self.cli("info", name)
                self.assertEqual(run.code, 1, run)
                self.assertIn("rejected", run.out)
                self.assertIn("%d bytes" % len(data), run.out)
                self.assertNotIn("Board:", run.out)

    def test_options_before_and_after_operands(self):
        name = self.write("x.bin", model_image(1))
        expected = expected_report(name, self.read(name))
        for args in (["info", name, "--json"], ["info", "--json", name], ["--json", "info", name]):
            with self.subTest(args=args):
                run = self.cli(*args)
                self.assertEqual(run.code, 0, run)
                self.assertEqual(json.loads(run.out), expected)

    def test_double_dash_ends_options(self):
        name = self.write("-image.bin", model_image(3))
        run = self.cli("info", "--json", "--", name)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(json.loads(run.out)["image"], "-image.bin")


class LargeTests(CliCase):
    """Kept apart: each command reads 4 GiB (of a sparse file)."""

    def test_offsets_beyond_4_gib(self):
        # A sparse file of a little over 4 GiB: sizes and offsets are 64-bit.
        path = os.path.join(self.dir, "big.bin")
        main_at = (1 << 32) + 0x100
        with open(path, "wb") as f:
            f.write(header(BOOTLOADER_ID, 0x80))
            f.seek(main_at)
            f.write(header(MAINCODE_ID, 0x200, ord("B"), b"V9.9", b"2030-01-01") + b"\x5A" * 0x1C0)
            f.truncate(main_at + 0x1000)
        size = os.path.getsize(path)
        run, report = self.info_json("big.bin")
        self.assertEqual(run.code, 0, run)
        self.assertEqual(report["size"], size)
        main = report["blocks"][1]
        self.assertEqual(
            (main["name"], main["offset"], main["extent"], main["version"]),
            ("maincodeB", main_at, 0x200, "V9.9"),
        )
        run = self.cli("extract", "big.bin", "maincodeB")
        self.assertEqual(run.code, 0, run)
        with open(path, "rb") as f:
            f.seek(main_at)
            self.assertEqual(self.read("maincodeB.bin"), f.read(0x200))


# --------------------------------------------------------------- extract --


class ExtractTests(CliCase):
    def block_bytes(self, data, name):
        block = next(b for b in expected_report("", data)["blocks"] if b["name"] == name)
        return data[block["offset"] : block["offset"] + block["extent"]]

    def test_named_blocks_byte_for_byte(self):
        data = model_image(2)
        name = self.write("img.bin", data)
        run = self.cli("extract", name, "logo", "bootloader", "userdb")
        self.assertEqual(run.code, 0, run)
        for block, file_name in (
            ("logo", "logo.bin"),
            ("bootloader", "bootloader.abs"),
            ("userdb", "userdb.bin"),
        ):
            with self.subTest(block=block):
                self.assertEqual(self.read(file_name), self.block_bytes(data, block))
                line = next(ln for ln in run.out.split("\n") if file_name in ln)
                self.assertIn("%d bytes" % 0x4000, line)
        self.assertEqual(len([ln for ln in run.out.split("\n") if ln]), 3)

    def test_output_folder_before_and_after(self):
        data = model_image(3)
        name = self.write("img.bin", data)
        for args in (
            ["extract", name, "maincodeC", "-o", "out1"],
            ["-o", "out2", "extract", name, "maincodeC"],
            ["extract", "--output=out3", name, "maincodeC"],
            ["extract", name, "--output", "out4", "maincodeC"],
        ):
            folder = next(a for a in args if a.startswith("out") or a.startswith("--output="))
            folder = folder.split("=")[-1]
            os.makedirs(os.path.join(self.dir, folder))
            with self.subTest(args=args):
                run = self.cli(*args)
                self.assertEqual(run.code, 0, run)
                self.assertEqual(
                    self.read(os.path.join(folder, "maincodeC.bin")),
                    self.block_bytes(data, "maincodeC"),
                )
                self.assertIn(folder, run.out)
                self.assertFalse(self.exists("maincodeC.bin"))

    def test_all(self):
        data = model_image(1, omit=("CAS_data",))
        name = self.write("img.bin", data)
        os.makedirs(os.path.join(self.dir, "all"))
        run = self.cli("extract", name, "--all", "-o", "all")
        self.assertEqual(run.code, 0, run)
        written = sorted(os.listdir(os.path.join(self.dir, "all")))
        self.assertEqual(
            written,
            sorted(
                [
                    "bootloader.abs",
                    "maincode.bin",
                    "ScriptGUI.bin",
                    "Radioback.bin",
                    "defaultdb.bin",
                    "userdb.bin",
                ]
            ),
        )
        for file_name in written:
            block = file_name.rsplit(".", 1)[0]
            self.assertEqual(
                self.read(os.path.join("all", file_name)), self.block_bytes(data, block)
            )
        self.assertIn("CAS_data", run.out)

    def test_unknown_block_name_is_a_usage_error(self):
        name = self.write("img.bin", model_image(1))
        run = self.cli("extract", name, "userdb", "logo")  # "logo" is not a 3329B block
        self.assertEqual(run.code, 2, run)
        self.assertIn("logo", run.err)
        for valid in (
            "bootloader",
            "maincode",
            "CAS_data",
            "ScriptGUI",
            "Radioback",
            "defaultdb",
            "userdb",
        ):
            self.assertIn(valid, run.err)
        self.assertNotIn("Usage:", run.err)
        self.assertTrue(run.err.endswith("Try 'korvanta-cli extract --help'.\n"), run)
        self.assertFalse(self.exists("userdb.bin"), "nothing is written on a usage error")

    def test_block_missing_from_image(self):
        data = model_image(2, omit=("logo_radio",))
        name = self.write("img.bin", data)
        run = self.cli("extract", name, "logo_radio", "defaultdb")
        self.assertEqual(run.code, 3, run)
        self.assertFalse(self.exists("logo_radio.bin"))
        self.assertEqual(self.read("defaultdb.bin"), self.block_bytes(data, "defaultdb"))
        self.assertIn("logo_radio.bin", run.out)

    def test_unwritable_output(self):
        data = model_image(3)
        name = self.write("img.bin", data)
        self.write("plainfile", b"not a folder")
        # A folder that cannot be made: one message, on stderr alone, for
        # all the blocks; nothing on stdout.
        for folder in ("plainfile", os.path.join("plainfile", "deeper")):
            with self.subTest(folder=folder):
                run = self.cli("extract", name, "--all", "-o", folder)
                self.assertEqual(run.code, 3, run)
                self.assertEqual(run.out, "", run)
                self.assertEqual(run.err.count("\n"), 1, run)
                self.assertIn("korvanta-cli: %s: folder not created: " % folder, run.err)
                self.assertEqual(self.read("plainfile"), b"not a folder")

    def test_missing_output_folder_is_made_with_its_parents(self):
        data = model_image(3)
        name = self.write("img.bin", data)
        folder = os.path.join("new", "deeper", "out")
        run = self.cli("extract", name, "logo", "userdb", "-o", folder)
        self.assertEqual(run.code, 0, run)
        self.assertEqual(run.err, "", run)
        for block in ("logo", "userdb"):
            self.assertEqual(
                self.read(os.path.join(folder, block + ".bin")), self.block_bytes(data, block)
            )

    def test_some_written_some_not(self):
        data = model_image(3)
        name = self.write("img.bin", data)
        os.makedirs(os.path.join(self.dir, "logo.bin"))  # a folder where the file should go
        run = self.cli("extract", name, "logo", "userdb")
        self.assertEqual(run.code, 3, run)
        self.assertEqual(self.read("userdb.bin"), self.block_bytes(data, "userdb"))
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "logo.bin")))

    def test_cut_at_the_end_is_written_with_a_warning(self):
        data = model_image(3, extra=[(0x3F000, 0x02FD0300, 0x00100000, 0, b"big", b"")])
        name = self.write("img.bin", data)
        run = self.cli("extract", name, "logo_radio")
        self.assertEqual(run.code, 0, run)
        self.assertEqual(self.read("logo_radio.bin"), data[0x3F000:])
        self.assertIn("warning", run.err)
        self.assertIn("%d bytes" % (len(data) - 0x3F000), run.out)

    def test_a_block_ending_at_the_image_end_is_written_whole(self):
        for extent, cut in ((0x1000, False), (0x1001, True)):
            with self.subTest(extent=extent):
                data = end_image(extent)
                name = self.write("end.bin", data)
                run = self.cli("extract", name, "logo_radio")
                self.assertEqual(run.code, 0, run)
                self.assertEqual(self.read("logo_radio.bin"), data[0x3F000:])
                self.assertIn("%d bytes" % 0x1000, run.out)
                self.assertEqual("warning" in run.err, cut, run)

    def test_extent_field_past_the_end_is_not_written(self):
        data = model_image(1, size=0x3F00C)[:0x3F004] + struct.pack(">I", 0x04FB0100) + b"\0" * 6
        name = self.write("img.bin", data)
        run = self.cli("extract", name, "userdb", "defaultdb")
        self.assertEqual(run.code, 3, run)
        self.assertFalse(self.exists("userdb.bin"))
        self.assertIn("userdb.bin", run.err)
        self.assertEqual(self.read("defaultdb.bin"), self.block_bytes(data, "defaultdb"))

    def test_rejected_image_writes_nothing(self):
        for label, data, status, code in damaged_images():
            if status == "ok":
                continue
            with self.subTest(image=label):
                name = self.write("rej.bin", data)
                run = self.cli("extract", name, "--all")
                self.assertEqual(run.code, 1, run)
                self.assertEqual(sorted(os.listdir(self.dir)), ["rej.bin"])
        run = self.cli("extract", "absent.bin", "--all")
        self.assertEqual(run.code, 1, run)
        self.assertFalse(self.exists("absent.bin"))

    def test_twice_and_over_a_longer_file(self):
        data = model_image(2)
        name = self.write("img.bin", data)
        self.write("CAS_data.bin", b"\xAA" * 0x10000)
        for _ in range(2):
            run = self.cli("extract", name, "CAS_data")
            self.assertEqual(run.code, 0, run)
            self.assertEqual(self.read("CAS_data.bin"), self.block_bytes(data, "CAS_data"))

    def test_never_overwrites_the_image(self):
        data = model_image(1)
        name = self.write("userdb.bin", data)
        run = self.cli("extract", name, "userdb", "defaultdb")
        self.assertEqual(run.code, 3, run)
        self.assertEqual(self.read("userdb.bin"), data)
        self.assertEqual(self.read("defaultdb.bin"), self.block_bytes(data, "defaultdb"))

    def test_maker_image_every_block(self):
        name = self.make("dvr.bin", "--model", "2", "--extent", "userdb=0x7FFFFFFF")
        data = self.read(name)
        os.makedirs(os.path.join(self.dir, "blocks"))
        run = self.cli("extract", name, "--all", "-o", "blocks")
        self.assertEqual(run.code, 0, run)
        self.assertIn("userdb.bin", run.err)  # cut at the end: a warning, still written
        report = expected_report(name, data)
        self.assertEqual(len(os.listdir(os.path.join(self.dir, "blocks"))), 8)
        for block in report["blocks"]:
            ext = ".abs" if block["name"] == "bootloader" else ".bin"
            with self.subTest(block=block["name"]):
                end = min(len(data), block["offset"] + block["extent"])
                self.assertEqual(
                    self.read(os.path.join("blocks", block["name"] + ext)),
                    data[block["offset"] : end],
                )

    def test_bundled_sample_all(self):
        files = self.sample_files()
        if not files:
            self.skipTest("no bundled samples")
        name = self.sample(files[0])
        data = self.read(name)
        os.makedirs(os.path.join(self.dir, "s"))
        run = self.cli("extract", "--all", name, "-o", "s")
        self.assertEqual(run.code, 0, run)
        report = expected_report(name, data)
        for block in report["blocks"]:
            ext = ".abs" if block["name"] == "bootloader" else ".bin"
            with self.subTest(block=block["name"]):
                end = min(len(data), block["offset"] + block["extent"])
                self.assertEqual(
                    self.read(os.path.join("s", block["name"] + ext)), data[block["offset"] : end]
                )


# ----------------------------------------------------------- collections --


class CollectionTests(CliCase):
    """info over several images: argument order, one report each, the worst exit code."""

    def images(self):
        """(name, bytes or None for a missing file), ok and rejected mixed."""
        made = [
            ("dvr.bin", model_image(2)),
            ("seven.bin", bytes(7)),
            ("c.bin", model_image(3, omit=("logo",))),
            ("gone.bin", None),
            ("b.bin", model_image(1)),
        ]
        for name, data in made:
            if data is not None:
                self.write(name, data)
        return made

    def test_json_lines_in_argument_order(self):
        made = self.images()
        for order in (made, made[::-1], [m for m in made if m[1] is not None and len(m[1]) > 7]):
            with self.subTest(order=[n for n, _ in order]):
                run = self.cli("info", "--json", *[n for n, _ in order])
                reports = self.json_lines(run, len(order))
                for (name, data), report in zip(order, reports):
                    if data is None:
                        self.assertEqual(report["status"], "not_opened")
                        self.assertEqual(report["image"], name)
                    else:
                        self.assertEqual(report, expected_report(name, data))
                all_ok = all(
                    d is not None and expected_report(n, d)["status"] == "ok" for n, d in order
                )
                self.assertEqual(run.code, 0 if all_ok else 1, run)
                for name, data in order:
                    rejected = data is None or expected_report(name, data)["status"] != "ok"
                    self.assertEqual("korvanta-cli: %s:" % name in run.err, rejected, run)

    def test_text_reports_separated_by_one_blank_line(self):
        made = self.images()
        names = [n for n, _ in made]
        run = self.cli("info", *names)
        self.assertEqual(run.code, 1, run)
        singles = [self.cli("info", n).out for n in names]
        self.assertTrue(all(out.endswith("\n") and not out.endswith("\n\n") for out in singles))
        self.assertEqual(run.out, "\n".join(singles))
        self.assertEqual(
            [ln for ln in run.out.split("\n") if ln.startswith("Image:")],
            ["Image:   " + n for n in names],
        )

    def test_the_same_image_twice_is_reported_twice(self):
        name = self.write("x.bin", model_image(3))
        run = self.cli("info", name, name, "--json")
        self.assertEqual(run.code, 0, run)
        self.assertEqual(self.json_lines(run, 2), [expected_report(name, self.read(name))] * 2)


# ------------------------------------------------------------------ hash --


def hash_cases():
    """(label, bytes): blocks whole, cut at the end, of extent 0, with an
    unreadable extent field, missing, repeated."""
    unreadable = model_image(1, size=0x3F00C)[:0x3F004] + struct.pack(">I", 0x04FB0100) + b"\0" * 6
    return [
        ("whole", model_image(2)),
        (
            "cut at the end",
            model_image(3, extra=[(0x3F000, 0x02FD0300, 0x00100000, 0, b"big", b"")]),
        ),
        ("extent 0", model_image(1, extra=[(0x3F000, 0x04FB0100, 0, 0, b"empty", b"")])),
        ("extent field unreadable", unreadable),
        ("missing block", model_image(2, omit=("logo", "CAS_data"))),
        ("duplicate", model_image(3, extra=[(0x30000, 0x0EF10100, 0x100, 0, b"second", b"")])),
    ]


class HashTests(CliCase):
    def test_hashes_agree_with_the_reference(self):
        cases = hash_cases() + [(f, None) for f in self.sample_files()]
        for label, data in cases:
            with self.subTest(image=label):
                name = self.sample(label) if data is None else self.write("h.bin", data)
                data = self.read(name)
                run, report = self.info_json(name, "--hash")
                self.assertEqual(run.code, 0, run)
                self.assertEqual(report, expected_hashed_report(name, data))
        # The cases do reach a null, an empty block and a cut one.
        hashes = [
            b["sha256"] for _, d in hash_cases() for b in expected_hashed_report("", d)["blocks"]
        ]
        self.assertIn(None, hashes)
        self.assertIn(hashlib.sha256(b"").hexdigest(), hashes)

    def test_hashes_are_sha256sum_of_the_extracted_files(self):
        sha256sum = shutil.which("sha256sum")
        if not sha256sum:
            self.skipTest("no sha256sum")
        for label, data in hash_cases():
            with self.subTest(image=label):
                folder = os.path.join(self.dir, "out-" + label.replace(" ", "-"))
                os.makedirs(folder)
                name = self.write("h.bin", data)
                self.cli("extract", name, "--all", "-o", folder)
                run, report = self.info_json(name, "--hash")
                files = sorted(os.listdir(folder))
                summed = {}
                if files:
                    out = subprocess.run(
                        [sha256sum] + files,
                        cwd=folder,
                        check=True,
                        stdout=subprocess.PIPE,
                        text=True,
                    ).stdout
                    for line in out.splitlines():
                        digest, file_name = line.split(None, 1)
                        summed[file_name.lstrip("*").rsplit(".", 1)[0]] = digest
                hashed = {b["name"]: b["sha256"] for b in report["blocks"] if b["sha256"]}
                self.assertEqual(hashed, summed)

    def test_text_lists_each_found_block_with_its_hash(self):
        data = hash_cases()[3][1]  # userdb's extent field is unreadable; CAS_data found
        name = self.write("t.bin", data)
        run = self.cli("info", name, "--hash")
        self.assertEqual(run.code, 0, run)
        plain = self.cli("info", name).out
        self.assertTrue(run.out.startswith(plain + "\n"), run)
        lines = run.out[len(plain) + 1 :].split("\n")
        self.assertIn("SHA-256", lines[0])
        rows = dict(ln.split() for ln in lines[1:] if ln)
        expected = {
            b["name"]: b["sha256"] or "-"
            for b in expected_hashed_report(name, data)["blocks"]
            if b["found"]
        }
        self.assertEqual(rows, expected)
        self.assertEqual(rows["userdb"], "-")

    def test_without_hash_nothing_is_hashed(self):
        name = self.write("n.bin", model_image(3))
        run, report = self.info_json(name)
        self.assertNotIn("sha256", run.out)
        self.assertNotIn("SHA-256", self.cli("info", name).out)

    def test_rejected_images_with_hash(self):
        name = self.write("r.bin", bytes(100))
        run = self.cli("info", "--hash", "--json", name, "missing.bin")
        self.assertEqual(run.code, 1, run)
        reports = self.json_lines(run, 2)
        self.assertEqual([r["status"] for r in reports], ["no_bootloader", "not_opened"])
        self.assertEqual([r["blocks"] for r in reports], [[], []])

    def test_a_hash_library_that_cannot_load_is_reported(self):
        """libcrypto is loaded at the first hash; one that cannot load stops info at that image."""
        if program.EMULATOR or not sys.platform.startswith("linux"):
            self.skipTest("needs a native Linux build")
        with open(program.CLI, "rb") as f:
            soname = re.search(rb"libcrypto\.so\.[0-9.]+", f.read())
        if not soname:
            self.skipTest("libcrypto is not loaded by name")
        self.write(os.path.join("lib", soname.group().decode()), b"")  # too short to load
        name = self.write("x.bin", model_image(3))
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(self.dir, "lib"))
        proc = subprocess.run(
            [program.CLI, "info", "--hash", name, name],
            cwd=self.dir,
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            timeout=60,
        )
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stdout, "")
        self.assertRegex(
            proc.stderr, r"\Akorvanta-cli: x\.bin: SHA-256 failed: .*libcrypto" r"[^\n]*\n\Z"
        )


# ------------------------------------------------------------------ diff --


def logo_changed(data):
    """A copy whose logo block (model 2 or 3) has one payload byte changed."""
    report = expected_report("", data)
    logo = next(b for b in report["blocks"] if b["name"] == "logo")
    changed = bytearray(data)
    changed[logo["offset"] + 0x100] ^= 0xFF
    return bytes(changed)


def diff_pairs():
    """(label, A bytes, B bytes); None stands for a missing file."""
    c = model_image(3)
    moved = bytearray(model_image(3, omit=("logo",)))
    moved[0x3C000 : 0x3C000 + 0x4000] = c[0x10000:0x14000]  # logo's bytes, elsewhere
    unreadable = model_image(1, size=0x3F00C)[:0x3F004] + struct.pack(">I", 0x04FB0100) + b"\0" * 6
    return [
        ("copies", c, c),
        ("logo changed", c, logo_changed(c)),
        ("logo missing", c, model_image(3, omit=("logo",))),
        ("logo moved", c, bytes(moved)),
        (
            "longer extent",
            c,
            model_image(3, extra=[(0x10000, 0x02FD0100, 0x4001, 0, b"V1.03.04", b"2024-03-14")]),
        ),
        ("other board", model_image(2), c),
        ("variant B and B DVR CI", model_image(1), model_image(2)),
        ("cut inside a block", c, c[:0x12345]),
        ("longer image", c[:0x3F000], c),
        ("extent field unreadable in one", model_image(1), unreadable),
        ("extent field unreadable in both", unreadable, unreadable),
        ("rejected", c, bytes(64)),
        ("both rejected", b"\xff" * 32, bytes(7)),
        ("missing", c, None),
        ("both missing", None, None),
    ]


class DiffTests(CliCase):
    def diff(self, a, b, *extra):
        run = self.cli("diff", a, b, "--json", *extra)
        try:
            result = json.loads(run.out)
        except ValueError as e:
            self.fail("not JSON (%s): %r" % (e, run))
        self.assertEqual(run.out.count("\n"), 1, run)
        return run, result

    def test_pairs_agree_with_the_reference_both_ways(self):
        states = set()
        for label, data_a, data_b in diff_pairs():
            names = (
                "a.bin" if data_a is not None else "no-a.bin",
                "b.bin" if data_b is not None else "no-b.bin",
            )
            for name, data in zip(names, (data_a, data_b)):
                if data is not None:
                    self.write(name, data)
            for (na, da), (nb, db) in (
                ((names[0], data_a), (names[1], data_b)),
                ((names[1], data_b), (names[0], data_a)),
            ):
                with self.subTest(pair=label, a=na):
                    run, result = self.diff(na, nb)
                    expected = expected_diff(na, da, nb, db)
                    self.assertEqual(result, expected)
                    self.assertEqual(run.code, diff_exit_code(expected), run)
                    states.update(b["state"] for b in result["blocks"])
                    if run.code == 2:
                        for n, d in ((na, da), (nb, db)):
                            rejected = d is None or expected_report(n, d)["status"] != "ok"
                            self.assertEqual("korvanta-cli: %s:" % n in run.err, rejected, run)
            for name in names:
                if os.path.exists(os.path.join(self.dir, name)):
                    os.remove(os.path.join(self.dir, name))
        self.assertEqual(states, {"same", "changed", "only_a", "only_b"})

    def test_answers_spelled_out(self):
        # A few answers spelled out, so a fault shared with the reference shows.
        c = model_image(3)
        self.write("c.bin", c)
        self.write("changed.bin", logo_changed(c))
        run, result = self.diff("c.bin", "changed.bin")
        self.assertEqual(run.code, 1, run)
        self.assertIs(result["identical"], False)
        self.assertEqual(
            [(b["name"], b["state"]) for b in result["blocks"]],
            [
                ("bootloader", "same"),
                ("maincodeC", "same"),
                ("CAS_data", "same"),
                ("ScriptGUI", "same"),
                ("logo", "changed"),
                ("logo_radio", "same"),
                ("defaultdb", "same"),
                ("userdb", "same"),
            ],
        )
        self.assertEqual(
            result["blocks"][4]["a"],
            {"offset": 0x10000, "extent": 0x4000, "version": "V1.03.04", "date": "2024-03-14"},
        )
        self.assertEqual(result["a"]["board"], {"model": 3, "name": "ALI-3329C"})
        self.write("dvr.bin", model_image(2))
        run, result = self.diff("dvr.bin", "c.bin")
        self.assertEqual(
            [(b["name"], b["state"]) for b in result["blocks"]][1], ("maincodeB", "only_a")
        )
        self.assertEqual(
            [(b["name"], b["state"]) for b in result["blocks"]][-1], ("maincodeC", "only_b")
        )
        self.assertIsNone(result["blocks"][-1]["a"])

    def test_the_same_file_by_two_names_is_identical(self):
        name = self.write("x.bin", model_image(2))
        others = [name, "./" + name]
        if hasattr(os, "link") and not program.EMULATOR:
            others.append(os.path.join(self.dir, name))
            os.link(os.path.join(self.dir, name), os.path.join(self.dir, "hard.bin"))
            os.symlink(name, os.path.join(self.dir, "soft.bin"))
            others += ["hard.bin", "soft.bin"]
        for other in others:
            with self.subTest(other=other):
                run, result = self.diff(name, other)
                self.assertEqual(run.code, 0, run)
                self.assertIs(result["identical"], True)
                self.assertEqual(len(result["blocks"]), 8)

    def test_text(self):
        c = model_image(3)
        self.write("c.bin", c)
        self.write("changed.bin", logo_changed(c))
        self.write("c2.bin", c)
        self.write("b.bin", model_image(1))
        for a, b, verdict in (
            ("c.bin", "c2.bin", "identical"),
            ("c.bin", "changed.bin", "1 block differs"),
            ("b.bin", "c.bin", "blocks differ; the boards differ"),
        ):
            with self.subTest(a=a, b=b):
                run = self.cli("diff", a, b)
                expected = expected_diff(a, self.read(a), b, self.read(b))
                self.assertEqual(run.code, diff_exit_code(expected), run)
                lines = run.out.split("\n")
                boards = (expected["a"]["board"]["name"], expected["b"]["board"]["name"])
                self.assertEqual(
                    lines[0],
                    "A and B are %s" % boards[0]
                    if boards[0] == boards[1]
                    else "A is %s, B is %s" % boards,
                )
                self.assertEqual(lines[1], "")
                self.assertEqual(
                    lines[2].split(),
                    [
                        "Name",
                        "State",
                        "A",
                        "offset",
                        "A",
                        "version",
                        "A",
                        "date",
                        "B",
                        "offset",
                        "B",
                        "version",
                        "B",
                        "date",
                    ],
                )
                rows = lines[3 : 3 + len(expected["blocks"])]
                for row, block in zip(rows, expected["blocks"]):
                    cells = row.split()
                    self.assertEqual(cells[:2], [block["name"], block["state"]])
                    side_a = (
                        ["0x%08X" % block["a"]["offset"], block["a"]["version"], block["a"]["date"]]
                        if block["a"]
                        else ["-"] * 3
                    )
                    side_b = (
                        ["0x%08X" % block["b"]["offset"], block["b"]["version"], block["b"]["date"]]
                        if block["b"]
                        else ["-"] * 3
                    )
                    self.assertEqual(cells[2:], side_a + side_b)
                self.assertEqual(lines[3 + len(expected["blocks"]) :], ["", lines[-2], ""])
                self.assertTrue(lines[-2].endswith(verdict), lines[-2])
                differ = sum(b["state"] != "same" for b in expected["blocks"])
                if differ:
                    self.assertTrue(lines[-2].startswith("%d block" % differ), lines[-2])
                self.assertEqual(run.err, "")

    def test_trouble_in_text(self):
        self.write("c.bin", model_image(3))
        self.write("junk.bin", bytes(100))
        for a, b, blamed in (
            ("c.bin", "junk.bin", ["junk.bin"]),
            ("gone.bin", "c.bin", ["gone.bin"]),
            ("junk.bin", "gone.bin", ["junk.bin", "gone.bin"]),
        ):
            with self.subTest(a=a, b=b):
                run = self.cli("diff", a, b)
                self.assertEqual(run.code, 2, run)
                self.assertEqual(run.out, "")
                # One line per image in trouble, then a line per hint of it.
                lines = run.err.splitlines()
                self.assertEqual(
                    sorted(ln.split(":")[1].strip() for ln in lines if ": hint: " not in ln),
                    sorted(blamed),
                )
                self.assertEqual(
                    [ln for ln in lines if ": hint: " in ln],
                    ["korvanta-cli: junk.bin: hint: blank: every byte is 0x00: " "nothing was read"]
                    if "junk.bin" in blamed
                    else [],
                )
        self.assertFalse(self.exists("gone.bin"))


# ----------------------------------------------------------------- usage --


class UsageTests(CliCase):
    def test_help(self):
        for args, marker in (
            (["--help"], "extract IMAGE --all"),
            (["-h"], "info IMAGE"),
            (["info", "--help"], "--json"),
            (["extract", "--help"], "--all"),
            (["info", "--help"], "--hash"),
            (["diff", "--help"], "IMAGE_A IMAGE_B"),
            (["--help"], "diff IMAGE_A IMAGE_B"),
            (["--help", "extract"], "-o"),
        ):
            with self.subTest(args=args):
                run = self.cli(*args)
                self.assertEqual(run.code, 0, run)
                self.assertIn("Usage:", run.out)
                self.assertIn(marker, run.out)
                self.assertEqual(run.err.strip(), "")

    def test_version(self):
        run = self.cli("--version")
        self.assertEqual(run.code, 0, run)
        if EXPECT_VERSION and EXPECT_COMMIT is not None:
            commit = " (commit %s)" % EXPECT_COMMIT if EXPECT_COMMIT else ""
            self.assertEqual(run.out, "korvanta-cli %s%s\n" % (EXPECT_VERSION, commit))
        elif EXPECT_VERSION:
            self.assertTrue(run.out.startswith("korvanta-cli %s" % EXPECT_VERSION), run.out)
        self.assertRegex(run.out, r"^korvanta-cli \d+\.\d+\.\d+( \(commit [\w.+/-]+\))?\n$")
        self.assertEqual(run.err.strip(), "")

    def test_usage_errors(self):
        name = self.write("img.bin", model_image(2))
        cases = [
            ([], "no command"),
            (["list", name], "'list' is not a command"),
            (["info"], "needs an IMAGE"),
            (["diff", name], "two images"),
            (["diff", name, name, name], "takes two images"),
            (["diff", name, name, "--hash"], "--hash"),
            (["diff", name, name, "-o", "x"], "-o"),
            (["extract", name, "logo", "--hash"], "--hash"),
            (["info", name, "--bogus"], "unknown option"),
            (["info", name, "--all"], "--all"),
            (["info", name, "-o", "x"], "-o"),
            (["extract", name], "block names or --all"),
            (["extract", name, "logo", "--all"], "not both"),
            (["extract", name, "logo", "-o"], "needs a folder"),
            (["extract", name, "logo", "-o", "a", "-o", "b"], "twice"),
            (["extract", name, "logo", "--json"], "--json"),
            (["extract", "-x", name, "logo"], "unknown option"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.cli(*args)
                self.assertEqual(run.code, 2, run)
                self.assertIn(message, run.err)
                # One to three lines; the full usage only on --help.
                self.assertNotIn("Usage:", run.err)
                self.assertLessEqual(run.err.count("\n"), 3, run)
                self.assertRegex(run.err, r"\nTry 'korvanta-cli (\w+ )?--help'\.\n$")
                self.assertEqual(run.out, "")
        self.assertEqual(sorted(os.listdir(self.dir)), ["img.bin"])

    def test_a_full_standard_output_fails_the_command(self):
        # The report is lost: the command must not end as if it reached its reader.
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")
        name = self.write("img.bin", model_image(2))
        for args, code in ((["info", name], 0), (["--version"], 0), (["diff", name, name], 0)):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    proc = subprocess.run(
                        program.EMULATOR + [program.CLI] + args,
                        cwd=self.dir,
                        stdout=full,
                        stderr=subprocess.PIPE,
                        timeout=120,
                    )
                err = proc.stderr.replace(b"\r\n", b"\n").decode("utf-8")
                self.assertEqual(proc.returncode, 2 if args[0] == "diff" else 3, err)
                self.assertEqual(err, "korvanta-cli: standard output: the write failed\n")
                self.assertEqual(self.cli(*args).code, code)


# --------------------------------------------------------------- unicode --


class UnicodeRun:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return "exit %d\n--- stdout\n%r\n--- stderr\n%r" % (self.code, self.out, self.err)


class UnicodeTests(CliCase):
    """Names in any script, as bytes on the command line: printed as they are,
    carried exactly by the JSON, opened, written and renamed through the wide
    interfaces on Windows."""

    def ucli(self, *args):
        """Runs with byte arguments; stdout and stderr must be UTF-8."""
        proc = subprocess.run(
            program.EMULATOR
            + [program.CLI]
            + [a if isinstance(a, bytes) else a.encode() for a in args],
            cwd=self.dir,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=120,
        )
        try:
            out = proc.stdout.replace(b"\r\n", b"\n").decode("utf-8")
            err = proc.stderr.replace(b"\r\n", b"\n").decode("utf-8")
        except UnicodeDecodeError as e:
            self.fail("output is not UTF-8 (%s): %r %r" % (e, proc.stdout, proc.stderr))
        return UnicodeRun(proc.returncode, out, err)

    def put(self, name, data):
        with open(os.path.join(os.fsencode(self.dir), name), "wb") as f:
            f.write(data)

    def assertJsonImage(self, obj, name):
        self.assertEqual(obj["image"], json_name(name), obj)
        if json_name(name) == name_text(name):
            self.assertNotIn("image_hex", obj)
        else:
            self.assertEqual(obj["image_hex"], name.hex(), obj)
            self.assertEqual(bytes.fromhex(obj["image_hex"]), name)

    def test_info_text_and_json(self):
        data = model_image(3)
        for label, name in unicode_names():
            with self.subTest(name=label):
                self.put(name, data)
                run = self.ucli("info", name)
                self.assertEqual(run.code, 0, run)
                self.assertEqual(run.out.split("\n")[0], "Image:   " + shown_name(name), run)
                run = self.ucli("info", "--json", name)
                self.assertEqual(run.code, 0, run)
                report = json.loads(run.out)
                self.assertJsonImage(report, name)
                self.assertEqual(
                    report,
                    dict(
                        expected_report(report["image"], data),
                        **({"image_hex": name.hex()} if "image_hex" in report else {}),
                    ),
                )

    def test_missing_file_in_messages_and_json(self):
        for label, name in unicode_names():
            missing = b"no-" + name
            with self.subTest(name=label):
                run = self.ucli("info", missing)
                self.assertEqual(run.code, 1, run)
                self.assertEqual(
                    run.err.split(": ")[:2], ["korvanta-cli", shown_name(missing)], run
                )
                self.assertIn("Image:   " + shown_name(missing) + "\n", run.out)
                run = self.ucli("info", "--json", missing)
                report = json.loads(run.out)
                self.assertEqual(report["status"], "not_opened", run)
                self.assertJsonImage(report, missing)

    def test_every_message_shows_the_name(self):
        """The messages of a failed save, of a picture not written, of an
        unknown block and of an unknown option, each holding the name."""
        self.put(b"img.bin", model_image(3))
        self.put(b"plainfile", b"not a folder")
        sep = b"\\" if program.ON_WINDOWS else b"/"
        for label, name in unicode_names():
            missing = b"missing-" + name
            blocked = b"plainfile" + sep + name  # a folder that cannot be made
            cases = [
                (
                    ["extract", "img.bin", "logo", "-o", blocked],
                    3,
                    "korvanta-cli: %s: folder not created: " % shown_name(blocked),
                    "",
                ),
                (
                    ["map", "img.bin", "--svg", missing + b"/p.svg"],
                    3,
                    "korvanta-cli: %s: picture not written: " % shown_name(missing + b"/p.svg"),
                    "",
                ),
                (["extract", "img.bin", name], 2, "no block '%s' in the" % shown_name(name), ""),
                (
                    ["info", "img.bin", b"--" + name],
                    2,
                    "korvanta-cli: unknown option '--%s'\n" % shown_name(name),
                    "",
                ),
            ]
            for args, code, err, out in cases:
                with self.subTest(name=label, command=args[0], code=code):
                    run = self.ucli(*args)
                    self.assertEqual(run.code, code, run)
                    self.assertIn(err, run.err)
                    self.assertIn(out, run.out)

    def test_diff_of_two_names(self):
        names = unicode_names()
        data = model_image(2)
        for (label_a, a), (label_b, b) in zip(names, names[1:] + names[:1]):
            with self.subTest(a=label_a, b=label_b):
                self.put(a, data)
                self.put(b, data)
                run = self.ucli("diff", "--json", a, b)
                self.assertEqual(run.code, 0, run)
                result = json.loads(run.out)
                self.assertJsonImage(result["a"], a)
                self.assertJsonImage(result["b"], b)
                self.assertTrue(result["identical"], run)
                run = self.ucli("diff", a, b)
                self.assertEqual(run.code, 0, run)
                self.assertTrue(run.out.endswith("identical\n"), run)

    def test_extract_into_a_folder_of_each_name(self):
        data = model_image(3)
        blocks = {b["name"]: b for b in expected_report("", data)["blocks"]}
        self.put(b"img.bin", data)
        for label, name in unicode_names():
            folder = name + b".d"
            with self.subTest(name=label):
                os.makedirs(os.path.join(os.fsencode(self.dir), folder))
                run = self.ucli("extract", "img.bin", "logo", "bootloader", "-o", folder)
                self.assertEqual(run.code, 0, run)
                for block, file_name in (("logo", b"logo.bin"), ("bootloader", b"bootloader.abs")):
                    path = os.path.join(os.fsencode(self.dir), folder, file_name)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), saved_bytes(data, blocks[block]))
                    shown = shown_name(folder + (b"\\" if program.ON_WINDOWS else b"/") + file_name)
                    self.assertIn(
                        shown + "  %d bytes\n" % len(saved_bytes(data, blocks[block])), run.out
                    )
                self.assertEqual(
                    sorted(os.listdir(os.path.join(os.fsencode(self.dir), folder))),
                    [b"bootloader.abs", b"logo.bin"],
                )

    def test_map_picture_to_each_name(self):
        import xml.etree.ElementTree as ET

        data = model_image(3)
        for label, name in unicode_names():
            with self.subTest(name=label):
                self.put(name, data)
                picture = name + b".svg"
                run = self.ucli("map", name, "--svg", picture)
                self.assertEqual(run.code, 0, run)
                self.assertTrue(run.out.endswith("Picture: " + shown_name(picture) + "\n"), run)
                with open(os.path.join(os.fsencode(self.dir), picture), "rb") as f:
                    svg = f.read()
                svg.decode("utf-8")  # valid UTF-8 throughout
                root = ET.fromstring(svg)
                title = root.find("{http://www.w3.org/2000/svg}title").text
                self.assertEqual(title, "Flash map of " + svg_text(name))
                run = self.ucli("map", "--json", name)
                self.assertJsonImage(json.loads(run.out), name)

    def test_paths_longer_than_260_characters(self):
        """Nested folders, a non-ASCII name among them: the whole path is far
        beyond Windows' classic limit of 260 characters."""
        data = model_image(3)
        parts = [("папка-%d-" % i).encode() + b"x" * 50 for i in range(5)]
        folder = os.path.join(*parts)
        os.makedirs(os.path.join(os.fsencode(self.dir), folder))
        image = os.path.join(folder, "образ.bin".encode())
        self.put(image, data)
        self.assertGreater(len(os.path.join(self.dir, os.fsdecode(image))), 300)
        run = self.ucli("info", "--json", image)
        self.assertEqual(run.code, 0, run)
        self.assertJsonImage(json.loads(run.out), image)
        run = self.ucli("extract", image, "logo", "-o", folder)
        self.assertEqual(run.code, 0, run)
        block = next(b for b in expected_report("", data)["blocks"] if b["name"] == "logo")
        with open(os.path.join(os.fsencode(self.dir), folder, b"logo.bin"), "rb") as f:
            self.assertEqual(f.read(), saved_bytes(data, block))
        picture = os.path.join(folder, "карта.svg".encode())
        run = self.ucli("map", image, "--svg", picture)
        self.assertEqual(run.code, 0, run)
        self.assertTrue(os.path.exists(os.path.join(os.fsencode(self.dir), picture)))
        # No temporary file is left beside the outputs.
        self.assertEqual(
            sorted(os.listdir(os.path.join(os.fsencode(self.dir), folder))),
            [b"logo.bin", "карта.svg".encode(), "образ.bin".encode()],
        )


def main():
    global EXPECT_VERSION, EXPECT_COMMIT
    parser = program.parser()
    parser.add_argument("--expect-version", default="")
    parser.add_argument("--expect-commit", default=None)
    args, rest = parser.parse_known_args()
    program.configure(args)
    EXPECT_VERSION = args.expect_version or None
    EXPECT_COMMIT = args.expect_commit
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
