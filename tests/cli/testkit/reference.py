"""The independent reference of korvanta-cli's reports: the boards of
tests/boards.txt, the search rule, and the reports info, diff and extract
should give for an image's bytes.
"""
import hashlib
import os
import struct

from testkit import hints as hint_model


BOOTLOADER_ID = 0xE3000010
MAINCODE_ID = 0x01FE0101


def load_boards(path):
    """tests/boards.txt: the boards written out independently of the program.
    Returns {model: (text, [(name, id), ...])} and {variant byte: model}."""
    models, variants, current = {}, {}, None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "board":
                current = int(words[1])
                variants[int(words[2], 0)] = current
                models[current] = (" ".join(words[3:]), [])
            elif words[0] == "block":
                models[current][1].append((words[1], int(words[2], 0)))
    return models, variants


MODELS, VARIANT_BYTES = load_boards(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "boards.txt")
)
VARIANT_OF_MODEL = {model: byte for byte, model in VARIANT_BYTES.items()}


# ------------------------------------------------- independent reference --


def search(data, wanted):
    """The search rule: aligned big-endian words, the last whole word never
    examined, the last match wins."""
    words = len(data) // 4
    found, offset, matches = False, 0, 0
    for k in range(max(0, words - 1)):
        if struct.unpack_from(">I", data, 4 * k)[0] == wanted:
            found, offset, matches = True, 4 * k, matches + 1
    return found, offset, matches


def stamp_text(data, start):
    field = data[start : start + 16]
    nul = field.find(b"\0")
    if nul >= 0:
        field = field[:nul]
    # JSON's \u00XX for every byte outside 0x20-0x7E reads back as that code point.
    return "".join(chr(b) for b in field)


def expected_report(path_shown, data):
    """info --json's object; the hints come from hint_model."""
    report = expected_inspection(path_shown, data)
    if report["status"] != "ok":
        report["hints"] = hint_model.expected_hints(data, MODELS, VARIANT_BYTES)
    else:
        report["hints"] = hint_model.cut_hints(report)
    return report


def expected_inspection(path_shown, data):
    size = len(data)
    report = {
        "image": path_shown,
        "size": size,
        "status": None,
        "board": None,
        "blocks": [],
        "hints": [],
    }
    found, _, _ = search(data, BOOTLOADER_ID)
    if not found:
        report["status"] = "no_bootloader"
        return report
    found, main_offset, _ = search(data, MAINCODE_ID)
    if not found:
        report["status"] = "no_maincode"
        return report
    variant_at = main_offset + 24
    model = VARIANT_BYTES.get(data[variant_at]) if variant_at < size else None
    if model is None:
        report["status"] = "unrecognised_variant"
        return report
    report["status"] = "ok"
    model_name, catalogue = MODELS[model]
    report["board"] = {"model": model, "name": model_name}
    for index, (name, block_id) in enumerate(catalogue):
        found, offset, matches = search(data, block_id)
        entry = {
            "index": index,
            "name": name,
            "id": "0x%08X" % block_id,
            "found": found,
            "matches": matches,
            "offset": None,
            "extent": None,
            "past_end": None,
            "version": None,
            "date": None,
        }
        if found:
            entry["offset"] = offset
            if offset + 12 <= size:
                extent = struct.unpack_from(">I", data, offset + 8)[0]
                entry["extent"] = extent
                entry["past_end"] = offset + extent > size
            entry["version"] = stamp_text(data, offset + 32)
            entry["date"] = stamp_text(data, offset + 48)
        report["blocks"].append(entry)
    return report


def saved_bytes(data, block):
    """What extract writes for a block of expected_report: the extent from the
    offset, cut at the image's end; None when it writes nothing."""
    if not block["found"] or block["extent"] is None:
        return None
    return data[block["offset"] : min(len(data), block["offset"] + block["extent"])]


def expected_hashed_report(path_shown, data):
    report = expected_report(path_shown, data)
    for block in report["blocks"]:
        saved = saved_bytes(data, block)
        block["sha256"] = None if saved is None else hashlib.sha256(saved).hexdigest()
    return report


def expected_diff(path_a, data_a, path_b, data_b):
    """The comparison of two images (None for an image that is not there)."""

    def side(path, data):
        if data is None:
            return {"image": path, "size": 0, "status": "not_opened", "board": None, "blocks": []}
        return expected_report(path, data)

    ra, rb = side(path_a, data_a), side(path_b, data_b)
    result = {
        "a": {k: ra[k] for k in ("image", "size", "status", "board")},
        "b": {k: rb[k] for k in ("image", "size", "status", "board")},
        "identical": None,
        "blocks": [],
    }
    if ra["status"] != "ok" or rb["status"] != "ok":
        return result
    blocks_a = {b["name"]: b for b in ra["blocks"]}
    blocks_b = {b["name"]: b for b in rb["blocks"]}
    names = [b["name"] for b in ra["blocks"]] + [
        b["name"] for b in rb["blocks"] if b["name"] not in blocks_a
    ]

    def brief(block):
        if block is None or not block["found"]:
            return None
        return {k: block[k] for k in ("offset", "extent", "version", "date")}

    for name in names:
        a, b = brief(blocks_a.get(name)), brief(blocks_b.get(name))
        if a is None and b is None:
            continue
        if b is None:
            state = "only_a"
        elif a is None:
            state = "only_b"
        else:
            same = saved_bytes(data_a, blocks_a[name]) == saved_bytes(data_b, blocks_b[name])
            state = "same" if same else "changed"
        result["blocks"].append({"name": name, "state": state, "a": a, "b": b})
    result["identical"] = ra["board"] == rb["board"] and all(
        b["state"] == "same" for b in result["blocks"]
    )
    return result


def diff_exit_code(expected):
    return 2 if expected["identical"] is None else 0 if expected["identical"] else 1
