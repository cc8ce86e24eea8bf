#!/usr/bin/env python3
"""Black-box tests of the rejection hints (info, diff) and of `korvanta-cli
normalize`, against an independent model (testkit.hints: its own swab,
4-byte reversal and skip, its own hints) on top of testkit.reference's model
of the inspection. Runs natively or under an emulator such as wine64.

    normalize_blackbox.py --cli PROGRAM [--emulator EMU] [--samples DIR]
                          [unittest names...]

Both swapped and shifted (two bytes in front, then the whole swapped): no
single fix is named, so normalize without an option writes nothing; mended
in two steps, --swap16 first, whose output then hints shifted.
"""
import argparse
import json
import os
import random
import shlex
import struct
import subprocess
import sys
import unittest

from testkit import images, program, reference
from testkit import hints as model
from testkit.hints import reverse4, skip, swab

GOOD = images.model_image(3)
BOOT = struct.pack(">I", model.BOOTLOADER_ID)
MAIN = struct.pack(">I", model.MAINCODE_ID)


def damages():
    """(label, damaged bytes, the kinds it must hint, in order)."""
    truncated = images.build_image(
        0x108,
        [
            (0, model.BOOTLOADER_ID, 0x80, 0, b"", b""),
            (0x100, model.MAINCODE_ID, 0x80, 0, b"", b""),
        ],
    )
    odd_variant = images.build_image(
        0x1000,
        [
            (0, model.BOOTLOADER_ID, 0x80, 0, b"", b""),
            (0x100, model.MAINCODE_ID, 0x80, ord("b"), b"", b""),
        ],
    )
    return [
        ("accepted", GOOD, []),
        ("dd conv=swab", swab(GOOD), ["byte_swapped"]),
        ("32-bit reversal", reverse4(GOOD), ["word_reversed"]),
        ("two bytes in front", b"\x12\x34" + GOOD, ["shifted"]),
        ("five bytes in front", b"\x01" * 5 + GOOD, ["shifted"]),
        (
            "no bootloader block",
            images.model_image(2, omit=("bootloader",)),
            ["no_bootloader_block"],
        ),
        ("cut before the variant byte", truncated, ["truncated"]),
        ("unknown variant", odd_variant, ["unknown_variant"]),
        ("erased", b"\xff" * 8192, ["blank"]),
        ("zero", bytes(100), ["blank"]),
        ("no main code", images.model_image(3, omit=("maincodeC",)), []),
        ("swapped and shifted", swab(b"\x12\x34" + GOOD), []),
        (
            "swapped and reversed words",
            swab(GOOD) + BOOT[::-1] + MAIN[::-1] + bytes(8),
            ["byte_swapped", "word_reversed"],
        ),
    ]


def expected_hints(data):
    return model.expected_hints(data, reference.MODELS, reference.VARIANT_BYTES)


class HintTests(program.CliCase):
    def test_each_damage_gives_its_hints(self):
        for label, data, kinds in damages():
            with self.subTest(image=label):
                name = self.write("dump.bin", data)
                run, report = self.info_json(name)
                self.assertEqual([h["kind"] for h in report["hints"]], kinds)
                self.assertEqual(report, reference.expected_report(name, data))
                self.assertEqual(run.code, 0 if label == "accepted" else 1, run)
                if kinds:
                    self.assertTrue(run.err.endswith(" (%s)\n" % kinds[0]), run)
                else:
                    self.assertNotIn("(", run.err, run)

    def test_text_has_a_hint_line_each_and_a_try_line_for_a_fix(self):
        for label, data, kinds in damages():
            with self.subTest(image=label):
                name = self.write("dump.bin", data)
                run = self.cli("info", name)
                lines = run.out.splitlines()
                expected = []
                for h in expected_hints(data) if label != "accepted" else []:
                    expected.append("Hint:    %s: %s" % (h["kind"], h["detail"]))
                    if h["fix"]:
                        expected.append(
                            "Try:     korvanta-cli normalize dump.bin dump.fixed.bin " + h["fix"]
                        )
                status = [i for i, l in enumerate(lines) if l.startswith("Status:")]
                if label == "accepted":
                    self.assertEqual(status, [])
                    self.assertFalse(any(ln.startswith(("Hint:", "Try:")) for ln in lines), run)
                    continue
                self.assertEqual(lines[status[0] + 1 :], expected, run)
                stderr_line = run.err.splitlines()
                self.assertEqual(len(stderr_line), 1, run)
                if kinds:
                    self.assertTrue(stderr_line[0].endswith(" (%s)" % kinds[0]), run)
                else:
                    self.assertTrue(
                        stderr_line[0].endswith("0xE3000010")
                        or stderr_line[0].endswith("0x01FE0101"),
                        run,
                    )

    def test_the_try_command_mends_the_dump(self):
        for label, data, kinds in damages()[1:4]:
            with self.subTest(image=label):
                for leftover in ("dump.fixed.bin",):
                    if self.exists(leftover):
                        os.remove(os.path.join(self.dir, leftover))
                name = self.write("dump.bin", data)
                tried = [
                    ln for ln in self.cli("info", name).out.splitlines() if ln.startswith("Try:")
                ]
                self.assertEqual(len(tried), 1)
                words = shlex.split(tried[0][len("Try:") :])
                self.assertEqual(words[:2], ["korvanta-cli", "normalize"])
                run = self.cli(*words[1:])
                self.assertEqual(run.code, 0, run)
                self.assertEqual(self.read("dump.fixed.bin"), GOOD)

    def test_a_name_that_needs_quoting_is_quoted(self):
        if os.name == "nt" or program.EMULATOR:
            self.skipTest("a quote in a file name is a POSIX thing")
        name = self.write("it's a dump.bin", swab(GOOD))
        tried = [ln for ln in self.cli("info", name).out.splitlines() if ln.startswith("Try:")]
        self.assertEqual(
            tried,
            [
                "Try:     korvanta-cli normalize 'it'\"'\"'s a dump.bin' "
                "'it'\"'\"'s a dump.fixed.bin' --swap16"
            ],
        )
        run = self.cli(*shlex.split(tried[0][len("Try:") :])[1:])
        self.assertEqual(run.code, 0, run)
        self.assertEqual(self.read("it's a dump.fixed.bin"), GOOD)

    def test_a_name_text_output_escapes_runs_from_its_try_line(self):
        if os.name == "nt" or program.EMULATOR:
            self.skipTest("control characters and stray bytes in names are POSIX things")
        folder = os.fsencode(self.dir)
        for raw in (b"sw\x01ap.bin", b"back\\slash.bin", b"bad\xff byte.bin"):
            with self.subTest(name=raw):
                with open(os.path.join(folder, raw), "wb") as f:
                    f.write(swab(GOOD))
                out = subprocess.run(
                    [program.CLI, "info", raw], cwd=self.dir, stdout=subprocess.PIPE
                ).stdout
                tried = [ln for ln in out.split(b"\n") if ln.startswith(b"Try:")]
                self.assertEqual(len(tried), 1, out)
                # Visibly escaped, and still a command the shell runs as it stands.
                self.assertTrue(all(0x20 <= b < 0x7F for b in tried[0]), tried[0])
                run = subprocess.run(
                    [
                        "bash",
                        "-c",
                        'korvanta-cli() { "$KCLI" "$@"; }; eval "$1"',
                        "-",
                        tried[0][len(b"Try:") :],
                    ],
                    cwd=self.dir,
                    env=dict(os.environ, KCLI=program.CLI),
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                )
                self.assertEqual(run.returncode, 0, run)
                with open(os.path.join(folder, raw[: raw.rindex(b".")] + b".fixed.bin"), "rb") as f:
                    self.assertEqual(f.read(), GOOD)

    def test_diff_trouble_lists_the_hints(self):
        a = self.write("a.bin", GOOD)
        b = self.write("b.bin", reverse4(GOOD))
        run = self.cli("diff", a, b)
        self.assertEqual(run.code, 2, run)
        h = expected_hints(reverse4(GOOD))[0]
        self.assertEqual(
            run.err.splitlines(),
            [
                "korvanta-cli: b.bin: not a firmware image: no bootloader word 0xE3000010 "
                "(word_reversed)",
                "korvanta-cli: b.bin: hint: word_reversed: %s; try --swap32" % h["detail"],
            ],
        )


class NormalizeTests(program.CliCase):
    def originals(self):
        found = [("model 3329C", GOOD), ("model 3329B", images.model_image(1))]
        path = os.path.join(program.SAMPLES or "", "ali3329c.bin")
        if program.SAMPLES and os.path.exists(path):
            with open(path, "rb") as f:
                found.append(("ali3329c.bin", f.read()))
        return found

    def entries(self):
        return sorted(os.listdir(self.dir))

    def test_each_damage_mended_back_to_the_original_bytes(self):
        for label, original in self.originals():
            for damage, option, damaged in (
                ("dd conv=swab", ["--swap16"], swab(original)),
                ("32-bit reversal", ["--swap32"], reverse4(original)),
                ("two bytes in front", ["--skip", "2"], b"\xAB\xCD" + original),
            ):
                for given in ([], option):
                    with self.subTest(image=label, damage=damage, option=given):
                        name = self.write("dump.bin", damaged)
                        run = self.cli("normalize", name, "fixed.bin", "--json", *given)
                        self.assertEqual(run.code, 0, run)
                        self.assertEqual(run.err, "")
                        self.assertEqual(self.read("fixed.bin"), original)
                        self.assertEqual(self.read(name), damaged, "the image is only read")
                        self.assertEqual(
                            json.loads(run.out), reference.expected_report("fixed.bin", original)
                        )
                        self.assertEqual(self.entries(), ["dump.bin", "fixed.bin"])

    def test_text_is_a_line_then_info_of_out(self):
        name = self.write("dump.bin", swab(GOOD))
        run = self.cli("normalize", name, "fixed.bin")
        self.assertEqual(run.code, 0, run)
        info = self.cli("info", "fixed.bin")
        self.assertEqual(
            run.out, "Mended:  dump.bin with --swap16, %d bytes written\n%s" % (len(GOOD), info.out)
        )

    def test_each_option_against_the_model_on_short_and_odd_files(self):
        rng = random.Random(21)
        for length in list(range(0, 10)) + [4097, 65536 + 3, 3 * 65536 + 1]:
            data = bytes(rng.randrange(256) for _ in range(length))
            for option, expected in (
                (["--swap16"], swab(data)),
                (["--swap32"], reverse4(data)),
                (["--skip", "3"], skip(data, 3)),
                (["--skip", "0"], data),
                (["--skip", "18446744073709551615"], b""),
            ):
                with self.subTest(length=length, option=option):
                    name = self.write("in.bin", data)
                    run = self.cli("normalize", name, "out.bin", "--json", *option)
                    self.assertEqual(self.read("out.bin"), expected)
                    report = json.loads(run.out)
                    self.assertEqual(report, reference.expected_report("out.bin", expected))
                    # Written, still rejected: a warning, exit 1.
                    self.assertEqual(run.code, 1, run)
                    self.assertIn(
                        "korvanta-cli: out.bin: warning: written, but still rejected", run.err
                    )
                    self.assertEqual(self.read(name), data)

    def test_short_files_without_an_option_write_nothing(self):
        for length in range(1, 8):
            for fill in (b"\0", b"\xff", b"\x5a"):
                data = fill * length
                with self.subTest(length=length, fill=fill):
                    name = self.write("tiny.bin", data)
                    run = self.cli("normalize", name, "out.bin")
                    self.assertEqual(run.code, 1, run)
                    self.assertEqual(run.out, "")
                    self.assertFalse(self.exists("out.bin"))
                    self.assertIn("no hint names a fix", run.err)
                    blank = fill != b"\x5a"
                    self.assertEqual(": hint: blank: " in run.err, blank, run)
                    self.assertEqual(self.entries(), ["tiny.bin"])

    def test_swapped_and_shifted_is_mended_in_two_steps(self):
        damaged = swab(b"\x12\x34" + GOOD)
        name = self.write("dump.bin", damaged)
        run = self.cli("normalize", name, "step1.bin")
        self.assertEqual(run.code, 1, run)
        self.assertIn("no hint names a fix", run.err)
        self.assertFalse(self.exists("step1.bin"))
        run = self.cli("normalize", name, "step1.bin", "--swap16", "--json")
        self.assertEqual(run.code, 1, run)
        self.assertEqual(
            [(h["kind"], h["fix"]) for h in json.loads(run.out)["hints"]], [("shifted", "--skip 2")]
        )
        run = self.cli("normalize", "step1.bin", "step2.bin")
        self.assertEqual(run.code, 0, run)
        self.assertEqual(self.read("step2.bin"), GOOD)

    def test_more_than_one_fix_writes_nothing(self):
        data = swab(GOOD) + BOOT[::-1] + MAIN[::-1] + bytes(8)
        name = self.write("dump.bin", data)
        run = self.cli("normalize", name, "out.bin")
        self.assertEqual(run.code, 1, run)
        self.assertFalse(self.exists("out.bin"))
        self.assertIn("the hints name more than one fix", run.err)
        self.assertIn(": hint: byte_swapped: ", run.err)
        self.assertIn(": hint: word_reversed: ", run.err)

    def test_an_accepted_image_has_nothing_to_mend(self):
        name = self.write("good.bin", GOOD)
        run = self.cli("normalize", name, "out.bin")
        self.assertEqual(run.code, 1, run)
        self.assertIn("nothing to mend", run.err)
        self.assertEqual(run.out, "")
        self.assertEqual(self.entries(), ["good.bin"])

    def test_out_naming_the_image_is_refused(self):
        damaged = swab(GOOD)
        name = self.write("dump.bin", damaged)
        os.makedirs(os.path.join(self.dir, "sub"))
        others = ["dump.bin", "./dump.bin", "sub/../dump.bin"]
        links = []
        try:
            os.link(os.path.join(self.dir, name), os.path.join(self.dir, "hard.bin"))
            links.append("hard.bin")
            os.symlink(name, os.path.join(self.dir, "soft.bin"))
            links.append("soft.bin")
        except (OSError, NotImplementedError):
            pass  # what the file system cannot make is not tested
        self.assertIn("hard.bin", links, "the test's file system makes hard links")
        before = self.entries()
        for out in others + links:
            for option in ([], ["--swap16"]):
                with self.subTest(out=out, option=option):
                    run = self.cli("normalize", name, out, *option)
                    self.assertEqual(run.code, 3, run)
                    self.assertIn("refused: the output is the image itself", run.err)
                    self.assertEqual(self.read(name), damaged)
                    self.assertEqual(self.entries(), before, "no temporary is left")

    def test_an_earlier_out_is_replaced_whole(self):
        name = self.write("dump.bin", reverse4(GOOD))
        self.write("out.bin", b"x" * (len(GOOD) + 1000))
        run = self.cli("normalize", name, "out.bin")
        self.assertEqual(run.code, 0, run)
        self.assertEqual(self.read("out.bin"), GOOD)

    def test_out_that_cannot_be_written(self):
        name = self.write("dump.bin", swab(GOOD))
        run = self.cli("normalize", name, os.path.join("no-such-folder", "out.bin"))
        self.assertEqual(run.code, 3, run)
        self.assertIn("no-such-folder", run.err)
        self.assertIn("not written: the output file could not be written: ", run.err)
        self.assertEqual(self.entries(), ["dump.bin"])

    def test_missing_image(self):
        run = self.cli("normalize", "gone.bin", "out.bin", "--swap16")
        self.assertEqual(run.code, 1, run)
        self.assertIn("cannot be opened", run.err)
        self.assertEqual(self.entries(), [])

    def test_usage_errors(self):
        name = self.write("dump.bin", swab(GOOD))
        for args, message in (
            ([name], "normalize needs IMAGE and OUT"),
            ([name, "a", "b"], "normalize takes IMAGE and OUT, got another operand 'b'"),
            ([name, "o", "--swap16", "--swap32"], "give one of --swap16, --swap32 and --skip"),
            ([name, "o", "--swap16", "--skip", "2"], "give one of"),
            ([name, "o", "--skip", "x2"], "--skip needs a number of bytes, got 'x2'"),
            ([name, "o", "--skip", "-1"], "--skip needs a number of bytes, got '-1'"),
            ([name, "o", "--skip", "18446744073709551616"], "--skip needs a number"),
            ([name, "o", "--skip"], "--skip needs a number of bytes"),
            ([name, "o", "--skip="], "the number of bytes to skip is empty"),
            ([name, "o", "--hash"], "--hash belongs to info and scan, not normalize"),
        ):
            with self.subTest(args=args):
                run = self.cli("normalize", *args)
                self.assertEqual(run.code, 2, run)
                self.assertIn(message, run.err)
                self.assertTrue(run.err.endswith("\nTry 'korvanta-cli normalize --help'.\n"), run)
                self.assertEqual(self.entries(), ["dump.bin"])
        run = self.cli("info", name, "--swap16")
        self.assertEqual(run.code, 2, run)
        self.assertIn("--swap16 belongs to normalize, not info", run.err)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--samples", default="")
    args, rest = parser.parse_known_args()
    program.configure(args)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
