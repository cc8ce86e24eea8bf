#!/usr/bin/env python3
"""Black-box tests of `korvanta-cli map`: its JSON and its table against a
model of the map written here from the rules (on top of testkit.reference's
model of the inspection), on the bundled samples and on damaged images; and
its SVG picture, rendered to PNG by rsvg-convert and checked pixel by pixel.

    map_blackbox.py --cli PROGRAM [--maker PROGRAM] [--emulator EMU] [--samples DIR]
                    [unittest names...]
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
import zlib

from testkit import images, program, reference

MiB = 1 << 20


# ------------------------------------------------- independent reference --


def expected_map(path_shown, data):
    """The map as the rules state it: blocks [offset, min(offset + extent,
    size)), gaps the runs of bytes no block covers (found byte by byte),
    classified by their bytes; overlaps every pair sharing a byte."""
    info = reference.expected_report(path_shown, data)
    report = {
        "image": path_shown,
        "size": len(data),
        "status": info["status"],
        "board": info["board"],
        "regions": [],
        "overlaps": [],
        "unplaced": [],
    }
    if info["status"] != "ok":
        return report
    size = len(data)
    blocks = []
    for b in info["blocks"]:
        if not b["found"]:
            continue
        if b["extent"] is None:
            report["unplaced"].append(b["name"])
            continue
        blocks.append((b["offset"], min(b["offset"] + b["extent"], size), b["index"], b["name"]))

    covered = bytearray(size)
    for start, end, _, _ in blocks:
        covered[start:end] = b"\x01" * (end - start)
    gaps = []
    at = covered.find(0)
    while at >= 0:
        end = covered.find(1, at)
        end = size if end < 0 else end
        gaps.append((at, end, classify(data[at:end])))
        at = covered.find(0, end)

    entries = [
        ((s, e, 0, i), {"start": s, "end": e, "kind": "block", "name": n}) for s, e, i, n in blocks
    ]
    entries += [((s, e, 1, 0), {"start": s, "end": e, "kind": k}) for s, e, k in gaps]
    report["regions"] = [r for _, r in sorted(entries, key=lambda x: x[0])]

    ordered = sorted(blocks, key=lambda b: (b[0], b[1], b[2]))
    for p, (s1, e1, _, n1) in enumerate(ordered):
        for s2, e2, _, n2 in ordered[p + 1 :]:
            if max(s1, s2) < min(e1, e2):
                report["overlaps"].append(
                    {"a": n1, "b": n2, "start": max(s1, s2), "end": min(e1, e2)}
                )
    return report


def classify(gap):
    if gap == b"\xFF" * len(gap):
        return "erased"
    if gap == bytes(len(gap)):
        return "zero"
    return "data"


def totals(report):
    """Bytes in at least one block, and in gaps of each kind."""
    t = {"block": 0, "erased": 0, "zero": 0, "data": 0}
    reach = 0
    for r in sorted(
        (r for r in report["regions"] if r["kind"] == "block"), key=lambda r: (r["start"], r["end"])
    ):
        if r["end"] > max(reach, r["start"]):
            t["block"] += r["end"] - max(reach, r["start"])
        reach = max(reach, r["end"])
    for r in report["regions"]:
        if r["kind"] != "block":
            t[r["kind"]] += r["end"] - r["start"]
    return t


# ---------------------------------------------------------------- images --


def catalogue(model):
    return dict(reference.MODELS[model][1])


def image(size, placed, model=3, fill=0xFF):
    """An image of `model` with blocks (name, offset, extent) by name."""
    ids = catalogue(model)
    variant = reference.VARIANT_OF_MODEL[model]
    return images.build_image(
        size,
        [
            (
                offset,
                ids[name],
                extent,
                variant if ids[name] == reference.MAINCODE_ID else 0,
                name[:4].encode(),
                b"2024",
            )
            for name, offset, extent in placed
        ],
        fill,
    )


def with_bytes(data, offset, chunk):
    return data[:offset] + chunk + data[offset + len(chunk) :]


def damaged_maps():
    """(label, bytes): accepted images whose maps have something to show."""
    unreadable = image(0x3F00C, [("bootloader", 0, 0x100), ("maincodeB", 0x100, 0x100)], model=2)
    # userdb's word is examined, its extent field runs past the end.
    unreadable = unreadable[:0x3F004] + struct.pack(">I", catalogue(2)["userdb"]) + b"\0" * 6
    zero_and_data = image(
        0x8000,
        [
            ("bootloader", 0, 0x100),
            ("maincodeC", 0x100, 0x100),
            ("CAS_data", 0x1000, 0x100),
            ("logo", 0x3000, 0x200),
        ],
        fill=0x00,
    )
    zero_and_data = with_bytes(zero_and_data, 0x2000, b"\x5A" * 0x400)
    return [
        # maincodeC overlaps the bootloader and holds CAS_data; ScriptGUI only
        # touches maincodeC's end and holds logo.
        (
            "overlapping and nested blocks",
            image(
                0x8000,
                [
                    ("bootloader", 0, 0x1000),
                    ("maincodeC", 0x800, 0x2800),
                    ("CAS_data", 0x1000, 0x100),
                    ("ScriptGUI", 0x3000, 0x800),
                    ("logo", 0x3400, 0x100),
                    ("logo_radio", 0x3440, 0x1000),
                ],
            ),
        ),
        # userdb comes last in the catalogue but first in the flash.
        (
            "overlaps ordered by start, not by the catalogue",
            image(
                0x8000,
                [
                    ("bootloader", 0, 0x100),
                    ("maincodeC", 0x100, 0x100),
                    ("userdb", 0x2000, 0x1000),
                    ("logo", 0x2800, 0x1000),
                    ("CAS_data", 0x2C00, 0x100),
                ],
            ),
        ),
        (
            "a block past the end",
            image(
                0x8000,
                [
                    ("bootloader", 0, 0x100),
                    ("maincodeC", 0x100, 0x100),
                    ("logo", 0x7000, 0x100000),
                    ("userdb", 0x7800, 0xFFFFFFFF),
                ],
            ),
        ),
        ("an unreadable extent", unreadable),
        (
            "no gaps at all",
            image(
                0x4000,
                [("bootloader", 0, 0x100), ("maincode", 0x100, 0x1F00), ("userdb", 0x2000, 0x2000)],
                model=1,
            ),
        ),
        (
            "extents of 0 in a gap, at a gap's start and inside a block",
            image(
                0x8000,
                [
                    ("bootloader", 0, 0x100),
                    ("maincodeC", 0x100, 0x100),
                    ("CAS_data", 0x200, 0),
                    ("logo", 0x4000, 0),
                    ("ScriptGUI", 0x1000, 0x200),
                    ("defaultdb", 0x1100, 0),
                ],
            ),
        ),
        ("zero and data gaps", zero_and_data),
        (
            "duplicate header: the last one wins, the first is data",
            image(
                0x8000,
                [
                    ("bootloader", 0, 0x100),
                    ("maincodeC", 0x100, 0x100),
                    ("logo", 0x1000, 0x100),
                    ("logo", 0x4000, 0x100),
                ],
            ),
        ),
        ("truncated in the middle", images.model_image(2)[:0x12345]),
        (
            "extent field past the end, from the info tests",
            images.model_image(1, size=0x3F00C)[:0x3F004]
            + struct.pack(">I", 0x04FB0100)
            + b"\0\0\0\0"
            + b"\0\0",
        ),
    ]


# ------------------------------------------------------------- the tests --


class MapCase(program.CliCase):
    def map_json(self, name, *extra):
        run = self.cli("map", name, "--json", *extra)
        try:
            report = json.loads(run.out)
        except ValueError as e:
            self.fail("not JSON (%s): %r" % (e, run))
        return run, report

    def check_map(self, name, data):
        run, report = self.map_json(name)
        self.assertEqual(run.code, 0, run)
        expected = expected_map(name, data)
        self.assertEqual(report, expected)
        self.assertEqual(run.err, "")
        return report


class MapTests(MapCase):
    def test_bundled_samples_agree_with_the_model(self):
        files = self.sample_files()
        if not files:
            self.skipTest("no bundled samples")
        for file_name in files:
            with self.subTest(sample=file_name):
                name = self.sample(file_name)
                report = self.check_map(name, self.read(name))
                kinds = [r["kind"] for r in report["regions"]]
                # Each block followed by erased flash, nothing overlapping.
                self.assertEqual(kinds, ["block", "erased"] * (len(kinds) // 2))
                self.assertEqual(report["overlaps"], [])

    def test_damaged_images_agree_with_the_model(self):
        for label, data in damaged_maps():
            with self.subTest(image=label):
                name = self.write("image.bin", data)
                self.check_map(name, data)

    def test_the_damage_is_what_the_cases_say(self):
        """The model's own reading of the damaged images: each shows what it is
        named for, so the comparison above is not between two empty maps."""
        maps = {label: expected_map("x", data) for label, data in damaged_maps()}
        nested = maps["overlapping and nested blocks"]
        self.assertEqual(
            [(o["a"], o["b"]) for o in nested["overlaps"]],
            [
                ("bootloader", "maincodeC"),
                ("maincodeC", "CAS_data"),
                ("ScriptGUI", "logo"),
                ("ScriptGUI", "logo_radio"),
                ("logo", "logo_radio"),
            ],
        )
        ordered = maps["overlaps ordered by start, not by the catalogue"]
        self.assertEqual(
            [(o["a"], o["b"]) for o in ordered["overlaps"]],
            [("userdb", "logo"), ("userdb", "CAS_data"), ("logo", "CAS_data")],
        )
        past = maps["a block past the end"]
        self.assertEqual(
            [(r["name"], r["end"]) for r in past["regions"] if r["kind"] == "block"][2:],
            [("logo", 0x8000), ("userdb", 0x8000)],
        )
        self.assertEqual(maps["an unreadable extent"]["unplaced"], ["userdb"])
        self.assertEqual({r["kind"] for r in maps["no gaps at all"]["regions"]}, {"block"})
        kinds = [r["kind"] for r in maps["zero and data gaps"]["regions"]]
        self.assertIn("zero", kinds)
        self.assertIn("data", kinds)
        zeros = [
            r
            for r in maps["extents of 0 in a gap, at a gap's start and inside a block"]["regions"]
            if r["kind"] == "block" and r["start"] == r["end"]
        ]
        self.assertEqual(len(zeros), 3)

    def test_maker_images_agree_with_the_model(self):
        cases = [
            ("3", ["--omit", "logo_radio", "--omit", "CAS_data"]),
            ("2", ["--extent", "userdb=0xFFFFFFFF", "--extent", "bootloader=0"]),
            ("2", ["--extent", "maincodeB=0x300000"]),  # over CAS_data, ScriptGUI, logo...
            ("1", ["--duplicate", "Radioback", "--size", "1048576"]),
            ("3", ["--truncate", "3000000"]),
        ]
        for model, options in cases:
            with self.subTest(model=model, options=options):
                name = self.make("m.bin", "--model", model, *options)
                self.check_map(name, self.read(name))

    def test_rejected_images_are_shown_as_info_shows_them(self):
        for label, data, status, code in images.damaged_images():
            if status == "ok":
                continue
            with self.subTest(image=label):
                name = self.write("rej.bin", data)
                run, report = self.map_json(name)
                self.assertEqual(run.code, 1, run)
                self.assertEqual(report, expected_map(name, data))
                self.assertEqual(report["status"], status)
                text = self.cli("map", name)
                info = self.cli("info", name)
                self.assertEqual((text.code, text.out, text.err), (info.code, info.out, info.err))
                self.assertIn("rejected", text.out)
                self.assertFalse(self.exists("rej.svg"))
                run = self.cli("map", name, "--svg", "rej.svg")
                self.assertEqual(run.code, 1, run)
                self.assertFalse(self.exists("rej.svg"), "no picture of a rejected image")
        run = self.cli("map", "absent.bin")
        self.assertEqual(run.code, 1, run)
        self.assertIn("absent.bin", run.err)
        self.assertFalse(self.exists("absent.bin"))

    def test_text_says_what_the_json_says(self):
        for label, data in damaged_maps()[:6] + [("sample", None)]:
            with self.subTest(image=label):
                if data is None:
                    files = self.sample_files()
                    if not files:
                        continue
                    name = self.sample(files[0])
                    data = self.read(name)
                else:
                    name = self.write("t.bin", data)
                run = self.cli("map", name)
                self.assertEqual(run.code, 0, run)
                self.check_text(run.out, expected_map(name, data), len(data))

    def check_text(self, out, expected, size):
        lines = out.split("\n")
        self.assertIn(expected["image"], lines[0])
        self.assertRegex(lines[1], r"^Size: +%d bytes \(" % size)
        self.assertIn(expected["board"]["name"], lines[2])
        head = next(i for i, l in enumerate(lines) if l.split()[:2] == ["Start", "End"])
        rows = []
        for line in lines[head + 1 :]:
            if not line.strip():
                break
            rows.append(line.split())
        self.assertEqual(len(rows), len(expected["regions"]))
        for cells, region in zip(rows, expected["regions"]):
            # start, end, bytes, size (number and unit), kind, name
            self.assertEqual(cells[0], "0x%08X" % region["start"])
            self.assertEqual(cells[1], "0x%08X" % region["end"])
            self.assertEqual(int(cells[2]), region["end"] - region["start"])
            self.assertEqual(size_of(cells[3], cells[4]), region["end"] - region["start"])
            self.assertEqual(cells[5], region["kind"])
            self.assertEqual(cells[6:], [region["name"]] if region["kind"] == "block" else [])
        rest = "\n".join(lines[head + 1 + len(rows) :])
        if expected["overlaps"]:
            found = re.findall(r"^  (\S+) +(\S+) +0x([0-9A-F]+) +0x([0-9A-F]+) +(\d+)", rest, re.M)
            self.assertEqual(
                [(a, b, int(s, 16), int(e, 16)) for a, b, s, e, _ in found],
                [(o["a"], o["b"], o["start"], o["end"]) for o in expected["overlaps"]],
            )
        else:
            self.assertIn("Overlaps: none", rest)
        if expected["unplaced"]:
            self.assertRegex(rest, r"Unplaced.*: %s\n" % " ".join(expected["unplaced"]))
        else:
            self.assertNotIn("Unplaced", rest)
        t = totals(expected)
        for label, key in (
            ("In blocks", "block"),
            ("Erased", "erased"),
            ("Zero", "zero"),
            ("Data", "data"),
        ):
            m = re.search(r"^%s: +(\d+) bytes \(([\d.]+) (\w+)\)$" % label, rest, re.M)
            self.assertIsNotNone(m, rest)
            self.assertEqual(int(m.group(1)), t[key])
            self.assertEqual(size_of(m.group(2), m.group(3)), t[key])
        self.assertEqual(sum(t.values()), size)

    def test_json_shape(self):
        name = self.write("s.bin", damaged_maps()[0][1])
        run, report = self.map_json(name)
        self.assertEqual(
            list(report), ["image", "size", "status", "board", "regions", "overlaps", "unplaced"]
        )
        for r in report["regions"]:
            self.assertEqual(
                list(r),
                ["start", "end", "kind", "name"]
                if r["kind"] == "block"
                else ["start", "end", "kind"],
            )
        for o in report["overlaps"]:
            self.assertEqual(list(o), ["a", "b", "start", "end"])
        self.assertTrue(all(0x20 <= ord(c) <= 0x7E for c in run.out[:-1]), "ASCII on one line")
        self.assertEqual(run.out[-1], "\n")

    def test_picture_file(self):
        data = damaged_maps()[0][1]
        name = self.write("img.bin", data)
        # --json keeps stdout one JSON object; the text says where the picture went.
        run, report = self.map_json(name, "--svg", "one.svg")
        self.assertEqual(run.code, 0, run)
        self.assertEqual(report, expected_map(name, data))
        ET.fromstring(self.read("one.svg"))
        run = self.cli("map", "--svg=two.svg", name)
        self.assertEqual(run.code, 0, run)
        self.assertIn("Picture: two.svg", run.out)
        self.assertEqual(self.read("one.svg"), self.read("two.svg"))
        # Never over the image; a folder that is missing or a file's place taken by a folder.
        os.makedirs(os.path.join(self.dir, "taken.svg"))
        for target in ("img.bin", "./img.bin", "missing/x.svg", "taken.svg"):
            with self.subTest(target=target):
                run = self.cli("map", name, "--svg", target)
                self.assertEqual(run.code, 3, run)
                self.assertIn("picture not written", run.err)
                self.assertIn(target, run.err)
                self.assertIn("Start", run.out, "the table is still printed")
        self.assertEqual(self.read("img.bin"), data)
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "taken.svg")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "missing")))
        self.assertEqual(
            sorted(os.listdir(self.dir)), ["img.bin", "one.svg", "taken.svg", "two.svg"]
        )

    def test_picture_escapes_every_text(self):
        data = damaged_maps()[0][1]
        odd = "a<b>&\"c'\x01\xe9.bin" if os.name != "nt" and not program.EMULATOR else "a&b'c.bin"
        # Bytes, not UTF-8: the name holds 0xE9 alone.
        with open(os.path.join(self.dir.encode(), odd.encode("latin-1")), "wb") as f:
            f.write(data)
        run = program.run_program(
            program.CLI, [b"map", odd.encode("latin-1"), b"--svg", b"p.svg"], self.dir
        )
        self.assertEqual(run.code, 0, run)
        svg = self.read("p.svg")
        # Valid UTF-8 without a control byte: the lone 0xE9 is U+FFFD.
        self.assertTrue(all(b == 10 or b >= 0x20 for b in svg), "no control byte")
        svg.decode("utf-8")
        root = ET.fromstring(svg)
        title = root.find("{http://www.w3.org/2000/svg}title").text
        shown = odd.replace("\x01", "\\x01").replace("\xe9", "\ufffd")
        self.assertIn(shown, title)
        texts = "".join(
            "".join(t.itertext()) for t in root.iter("{http://www.w3.org/2000/svg}text")
        )
        self.assertIn(shown, texts)


class MapPictureTests(MapCase):
    """The picture as a person sees it: rendered by a real SVG renderer, each
    block's colour where its offsets say, the gaps light, grey or dark."""

    def test_bundled_samples(self):
        files = self.sample_files()
        if not files:
            self.skipTest("no bundled samples")
        for file_name in files:
            with self.subTest(sample=file_name):
                name = self.sample(file_name)
                self.check_picture(name, self.read(name), rows=1)

    def test_a_16_mib_image_in_rows_with_every_kind_of_region(self):
        data = sixteen_mib_image()
        self.check_picture(self.write("big.bin", data), data, rows=8)

    def check_picture(self, name, data, rows):
        run = self.cli("map", name, "--svg", "map.svg")
        self.assertEqual(run.code, 0, run)
        expected = expected_map(name, data)
        svg = ET.fromstring(self.read("map.svg"))
        frames = sorted(
            (
                int(r.get("data-start")),
                int(r.get("data-end")),
                float(r.get("x")),
                float(r.get("y")),
                float(r.get("width")),
                float(r.get("height")),
            )
            for r in svg.iter(SVG + "rect")
            if r.get("class") == "row"
        )
        self.assertEqual(len(frames), rows)
        self.assertEqual(frames[0][0], 0)
        self.assertEqual(frames[-1][1], len(data))
        self.assertTrue(all(a[1] == b[0] for a, b in zip(frames, frames[1:])), frames)
        colours = {
            r.get("data-block"): rgb(r.get("fill"))
            for r in svg.iter(SVG + "rect")
            if r.get("class") == "swatch"
        }
        blocks = [r for r in expected["regions"] if r["kind"] == "block"]
        self.assertEqual(sorted(colours), sorted(r["name"] for r in blocks))
        self.assertEqual(len(set(colours.values())), len(colours), "a colour per block")

        png = os.path.join(self.dir, "map.png")
        if not shutil.which("rsvg-convert"):
            self.fail("rsvg-convert is missing (Debian librsvg2-bin): bash scripts/install-deps.sh")
        proc = subprocess.run(
            ["rsvg-convert", os.path.join(self.dir, "map.svg"), "-o", png],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        picture = Png(png)
        self.assertEqual(
            (picture.width, picture.height),
            (round(float(svg.get("width"))), round(float(svg.get("height")))),
        )

        # Columns where something else is drawn on top: the edges of
        # overlaps (red) and blocks too small to be drawn to scale.
        def columns(frame, start, end):
            s, e, x, _, w, _ = frame
            scale = w / (e - s)
            return x + (max(start, s) - s) * scale, x + (min(end, e) - s) * scale

        for frame in frames:
            busy = set()
            for o in expected["overlaps"]:
                if o["start"] < frame[1] and o["end"] > frame[0]:
                    for edge in columns(frame, o["start"], o["end"]):
                        busy.update(range(int(edge) - 2, int(edge) + 3))
            small = []
            for r in blocks:
                if frame[0] <= r["start"] <= frame[1] and r["end"] <= frame[1]:
                    x0, x1 = columns(frame, r["start"], r["end"])
                    if x1 - x0 < 4:
                        small.append((r, x0, x1))
                        busy.update(range(int(x0) - 2, int(x1) + 3))
            top, bottom = int(frame[3]) + 1, int(frame[3] + frame[5]) - 1
            checked = 0
            for r in expected["regions"]:
                if r["end"] <= frame[0] or r["start"] >= frame[1] or r["end"] == r["start"]:
                    continue
                x0, x1 = columns(frame, r["start"], r["end"])
                inner = [c for c in range(int(x0) + 2, int(x1) - 1) if c not in busy]
                for c in inner:
                    column = picture.column(c, top, bottom)
                    where = "%s %#x-%#x at x=%d" % (
                        r.get("name", r["kind"]),
                        r["start"],
                        r["end"],
                        c,
                    )
                    if r["kind"] == "block":
                        self.assertTrue(any(near(p, colours[r["name"]]) for p in column), where)
                    else:
                        self.assertFalse(
                            any(near(p, c_) for p in column for c_ in colours.values()),
                            where + ": a block's colour in a gap",
                        )
                        middle = column[len(column) // 2]
                        if r["kind"] == "erased":
                            self.assertTrue(min(middle) >= 0xD8, where + ": erased is light")
                        elif r["kind"] == "data":
                            self.assertTrue(max(middle) <= 0x60, where + ": data is dark")
                        else:
                            self.assertTrue(
                                any(p[0] == p[1] == p[2] and 0x70 <= p[0] <= 0xD0 for p in column),
                                where + ": zero is grey",
                            )
                    checked += 1
            for r, x0, x1 in small:
                mid = int((x0 + x1) / 2)
                near_columns = [
                    p for c in range(mid - 2, mid + 3) for p in picture.column(c, top, bottom)
                ]
                self.assertTrue(
                    any(near(p, colours[r["name"]]) for p in near_columns),
                    "%s (too small to scale) is drawn at %d" % (r["name"], mid),
                )
            self.assertGreater(checked, 100, "most of the row was looked at")


SVG = "{http://www.w3.org/2000/svg}"


def rgb(text):
    return tuple(int(text[i : i + 2], 16) for i in (1, 3, 5))


def near(pixel, colour):
    return all(abs(a - b) <= 3 for a, b in zip(pixel, colour))


class Png:
    """The pixels of an 8-bit RGB or RGBA PNG, as rsvg-convert writes it."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
        pos, idat = 8, b""
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos : pos + 8])
            chunk = data[pos + 8 : pos + 8 + length]
            pos += 12 + length
            if kind == b"IHDR":
                self.width, self.height, depth, colour, _, _, interlace = struct.unpack(
                    ">IIBBBBB", chunk
                )
                assert depth == 8 and colour in (2, 6) and interlace == 0, (
                    depth,
                    colour,
                    interlace,
                )
                self.bpp = 4 if colour == 6 else 3
            elif kind == b"IDAT":
                idat += chunk
        raw = zlib.decompress(idat)
        stride, bpp = self.width * self.bpp, self.bpp
        self.rows, prev, at = [], bytearray(stride), 0
        for _ in range(self.height):
            kind, line = raw[at], bytearray(raw[at + 1 : at + 1 + stride])
            at += 1 + stride
            if kind == 1:
                for i in range(bpp, stride):
                    line[i] = (line[i] + line[i - bpp]) & 0xFF
            elif kind == 2:
                line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
            elif kind == 3:
                for i in range(stride):
                    left = line[i - bpp] if i >= bpp else 0
                    line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
            elif kind == 4:
                for i in range(stride):
                    a = line[i - bpp] if i >= bpp else 0
                    b, c = prev[i], prev[i - bpp] if i >= bpp else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (
                        line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)
                    ) & 0xFF
            self.rows.append(line)
            prev = line

    def column(self, x, top, bottom):
        return [tuple(self.rows[y][x * self.bpp : x * self.bpp + 3]) for y in range(top, bottom)]


def sixteen_mib_image():
    """16 MiB: blocks from 1 KiB to 6 MiB, two overlapping, extents of 0, a
    zero gap, a data gap, erased gaps, an unplaced block."""
    size = 16 * MiB
    data = image(
        size,
        [
            ("bootloader", 0, 0x10000),
            ("maincodeC", 0x20000, 6 * MiB),
            ("CAS_data", 0x640000, 0x1000),
            ("ScriptGUI", 0x660000, 2 * MiB),
            ("defaultdb", 0x700000, 2 * MiB),
            ("logo_radio", 0xA00000, 0x400),
            ("logo", 0xB00000, 0),
        ],
    )
    data = with_bytes(data, 0x900000, bytes(MiB))
    data = with_bytes(data, 0xC00000, b"\x5A" * 0x80000)
    return with_bytes(data, size - 8, struct.pack(">I", catalogue(3)["userdb"]))


def size_of(number, unit):
    """Bytes a "96.0 KiB" reading stands for, within its rounding."""
    scale = {"B": 1, "KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}[unit]
    decimals = len(number.split(".")[1]) if "." in number else 0
    return _Near(float(number) * scale, 0.5 * 10**-decimals * scale)


class _Near:
    """Equal to any byte count within `slack` of `value`."""

    def __init__(self, value, slack):
        self.value, self.slack = value, slack

    def __eq__(self, other):
        return abs(other - self.value) <= self.slack + 1e-9

    def __repr__(self):
        return "%g±%g" % (self.value, self.slack)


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
