"""An independent model of the rejection hints and of normalize's transforms,
written from the rules as stated, for the black-box tests.

    expected_hints(data, models, variants) -> [{"kind", "detail", "fix"}, ...]
    cut_hints(report) -> the hints of an accepted image, from its expected report
"""
import struct

BOOTLOADER_ID = 0xE3000010
MAINCODE_ID = 0x01FE0101


def swab(data):
    """dd conv=swab: the two bytes of every pair exchanged, a last odd byte kept."""
    out = bytearray(data)
    even = len(data) // 2 * 2
    out[0:even:2] = data[1:even:2]
    out[1:even:2] = data[0:even:2]
    return bytes(out)


def reverse4(data):
    """The four bytes of every whole 4-byte unit reversed; the last 1-3 kept."""
    out = bytearray(data)
    for i in range(0, len(data) // 4 * 4, 4):
        out[i : i + 4] = data[i : i + 4][::-1]
    return bytes(out)


def skip(data, count):
    return data[count:]


def occurrences(data, word):
    """Every offset, aligned or not, where the four bytes of `word` stand."""
    found, at = [], data.find(word)
    while at >= 0:
        found.append(at)
        at = data.find(word, at + 1)
    return found


def spaced(word):
    return " ".join("%02X" % b for b in word)


def expected_hints(data, models, variants):
    """models: {model: (text, catalogue)}; variants: {variant byte: model},
    in the order boards.txt lists them."""
    size = len(data)
    if size == 0:
        return []
    if data.count(0xFF) == size:
        return [hint("blank", "every byte is 0xFF: erased or unread flash")]
    if data.count(0x00) == size:
        return [hint("blank", "every byte is 0x00: nothing was read")]
    boot = struct.pack(">I", BOOTLOADER_ID)
    main = struct.pack(">I", MAINCODE_ID)
    hints = []
    for kind, fix, order, how in (
        ("byte_swapped", "--swap16", swab, "the two bytes of each 16-bit half are exchanged"),
        (
            "word_reversed",
            "--swap32",
            lambda w: w[::-1],
            "the four bytes of each 32-bit word are reversed",
        ),
    ):
        b = [p for p in occurrences(data, order(boot)) if p % 4 == 0]
        m = [p for p in occurrences(data, order(main)) if p % 4 == 0]
        if b and m:
            hints.append(
                hint(
                    kind,
                    "the bootloader word 0x%08X stands as %s at 0x%08X and the "
                    "main-code word 0x%08X as %s at 0x%08X: %s"
                    % (
                        BOOTLOADER_ID,
                        spaced(order(boot)),
                        b[-1],
                        MAINCODE_ID,
                        spaced(order(main)),
                        m[-1],
                        how,
                    ),
                    fix,
                )
            )
    boots = occurrences(data, boot)
    mains = occurrences(data, main)
    shifted = [p for p in boots if p % 4 and any(q % 4 == p % 4 for q in mains)]
    if shifted:
        n = shifted[0]
        hints.append(
            hint(
                "shifted",
                "the bootloader word 0x%08X stands at offset %d (0x%08X), "
                "off the 4-byte boundaries, and the main-code word 0x%08X with it: "
                "%d bytes stand in front of the image" % (BOOTLOADER_ID, n, n, MAINCODE_ID, n),
                "--skip %d" % n,
            )
        )
    if not hints and not boots:
        for r in (1, 2, 3):
            off = [p for p in mains if p % 4 == r]
            if off:
                lost = "first byte is" if r == 3 else "first %d bytes are" % (4 - r)
                hints.append(
                    hint(
                        "head_missing",
                        "the main-code word 0x%08X stands at 0x%08X, "
                        "off the 4-byte boundaries, and no bootloader word with it: "
                        "the dump's %s missing (the read started late?); normalize "
                        "cannot invent them" % (MAINCODE_ID, off[-1], lost),
                    )
                )
                break
    aligned_mains = [p for p in mains if p % 4 == 0]
    if aligned_mains:
        at = aligned_mains[-1]
        if at + 24 >= size:
            hints.append(
                hint(
                    "truncated",
                    "the image ends at byte %d, inside the main-code "
                    "header at 0x%08X before its variant byte: the dump looks cut short"
                    % (size, at),
                )
            )
        elif data[at + 24] not in variants:
            known = ", ".join("0x%02X (%s)" % (v, models[m][0]) for v, m in variants.items())
            hints.append(
                hint(
                    "unknown_variant",
                    "the main-code header at 0x%08X has the variant "
                    "byte 0x%02X; the known ones are %s" % (at, data[at + 24], known),
                )
            )
        elif not any(p % 4 == 0 for p in boots):
            hints.append(
                hint(
                    "no_bootloader_block",
                    "no bootloader word, but a main-code block "
                    "of the %s at 0x%08X: the file looks like firmware without its "
                    "bootloader block (an update file, or a read of the main-code "
                    "area only)" % (models[variants[data[at + 24]]][0], at),
                )
            )
    return hints


def hint(kind, detail, fix=None):
    return {"kind": kind, "detail": detail, "fix": fix}


def cut_hints(report):
    """An accepted image cut short, from the blocks of its report (info
    --json's shape): a found block that reaches past the end, or whose extent
    field does, or catalogue blocks missing after the last one found with no
    byte after the blocks found."""
    size, blocks = report["size"], report["blocks"]
    found = [b for b in blocks if b["found"]]
    ends = [(b["offset"] + b["extent"]) if b["extent"] is not None else size + 1 for b in found]
    inside = [b for b, end in zip(found, ends) if end > size]
    missing = len(blocks) - 1 - max(b["index"] for b in found)
    if not inside and (missing == 0 or max(ends) < size):
        return []
    if inside:
        where = "inside %s%s" % (
            "" if inside[0]["extent"] is not None else "the header of ",
            inside[0]["name"],
        )
    else:
        where = "right after %s" % found[ends.index(max(ends))]["name"]
    lost = "; %d of %d blocks missing" % (missing, len(blocks)) if missing else ""
    return [
        hint(
            "truncated",
            "the dump ends at 0x%08X, %s%s: the read stopped early?" % (size, where, lost),
        )
    ]
