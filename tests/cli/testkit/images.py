"""Images built for the tests: well-formed ones of each board, one whose
last block ends where it is told, and damaged ones.
"""
import struct

from testkit.reference import BOOTLOADER_ID, MAINCODE_ID, MODELS, VARIANT_OF_MODEL


# ---------------------------------------------------------------- images --


def header(block_id, extent, variant=0, version=b"", date=b""):
    h = bytearray(64)
    h[0:4] = struct.pack(">I", block_id)
    h[4:8] = b"\x5A\xA5\x00\x01"
    h[8:12] = struct.pack(">I", extent)
    h[24] = variant
    h[32 : 32 + len(version[:16])] = version[:16]
    h[48 : 48 + len(date[:16])] = date[:16]
    return bytes(h)


def build_image(size, blocks, fill=0xFF):
    """blocks: (offset, id, extent, variant, version, date); each header is
    followed by a payload pattern that depends on the offset, so a copy taken
    from the wrong place never matches."""
    data = bytearray([fill]) * size
    for offset, block_id, extent, variant, version, date in blocks:
        h = header(block_id, extent, variant, version, date)
        end = min(size, offset + max(extent, 64))
        data[offset : offset + 64] = h[: max(0, min(64, size - offset))]
        for i in range(offset + 64, min(end, offset + extent)):
            data[i] = (i * 7 + offset // 64) & 0xFF
    return bytes(data[:size])


def model_image(model, size=0x40000, omit=(), extra=()):
    """A small well-formed image of `model`: every catalogue block, 0x4000
    bytes each, one after the other."""
    name, catalogue = MODELS[model]
    blocks = []
    offset = 0
    for index, (block_name, block_id) in enumerate(catalogue):
        if block_name not in omit:
            variant = VARIANT_OF_MODEL[model] if block_id == MAINCODE_ID else 0
            blocks.append(
                (
                    offset,
                    block_id,
                    0x4000,
                    variant,
                    ("V1.%02d.%02d" % (model, index)).encode(),
                    ("2024-0%d-1%d" % (model, index)).encode(),
                )
            )
        offset += 0x4000
    blocks.extend(extra)
    return build_image(size, blocks)


def end_image(extent):
    """A 3329C image whose last block, logo_radio at 0x3F000, has this extent:
    0x1000 ends it exactly at the image's end."""
    return model_image(3, extra=[(0x3F000, 0x02FD0300, extent, 0, b"end", b"")])


def damaged_images():
    """(label, bytes, expected status, expected exit code)."""
    good = model_image(2)
    return [
        ("7 bytes", bytes(7), "no_bootloader", 1),
        ("no bootloader", model_image(2, omit=("bootloader",)), "no_bootloader", 1),
        ("bootloader only at an unaligned offset", b"\0\0" + good[:-2], "no_bootloader", 1),
        (
            "bootloader only in the last whole word",
            bytes(60) + struct.pack(">I", BOOTLOADER_ID),
            "no_bootloader",
            1,
        ),
        ("no main code", model_image(2, omit=("maincodeB",)), "no_maincode", 1),
        (
            "lower-case variant byte",
            build_image(
                0x1000,
                [
                    (0, BOOTLOADER_ID, 0x80, 0, b"", b""),
                    (0x100, MAINCODE_ID, 0x80, ord("b"), b"", b""),
                ],
            ),
            "unrecognised_variant",
            1,
        ),
        (
            "variant byte 0x01",
            build_image(
                0x1000,
                [(0, BOOTLOADER_ID, 0x80, 0, b"", b""), (0x100, MAINCODE_ID, 0x80, 1, b"", b"")],
            ),
            "unrecognised_variant",
            1,
        ),
        (
            "variant byte past the end",
            build_image(
                0x108,
                [(0, BOOTLOADER_ID, 0x80, 0, b"", b""), (0x100, MAINCODE_ID, 0x80, 0, b"", b"")],
            ),
            "unrecognised_variant",
            1,
        ),
        ("truncated in the middle", good[:0x12345], "ok", 0),
        ("truncated inside a header", good[: 0x8000 + 40], "ok", 0),
        (
            "extent past the end",
            model_image(3, extra=[(0x3F000, 0x02FD0300, 0x00100000, 0, b"big", b"")]),
            "ok",
            0,
        ),
        (
            "extent 0xFFFFFFFF",
            model_image(1, extra=[(0x3F000, 0x04FB0100, 0xFFFFFFFF, 0, b"huge", b"")]),
            "ok",
            0,
        ),
        (
            "extent field past the end",
            model_image(1, size=0x3F00C)[:0x3F004]
            + struct.pack(">I", 0x04FB0100)
            + b"\0\0\0\0"
            + b"\0\0",
            "ok",
            0,
        ),
        (
            "duplicate identifiers",
            model_image(
                2,
                extra=[
                    (0x30000, 0x0EF10100, 0x100, 0, b"second", b"copy"),
                    (0x34000, 0x0EF10100, 0x100, 0, b"third", b"copy"),
                ],
            ),
            "ok",
            0,
        ),
        (
            "odd stamp bytes",
            build_image(
                0x2000,
                [
                    (0, BOOTLOADER_ID, 0x80, 0, b'V"1\\2\x01\xe9\x7f\x1b', b"16 bytes exactly"),
                    (0x100, MAINCODE_ID, 0x80, ord("C"), b"\xff" * 16, b"\n\t"),
                ],
            ),
            "ok",
            0,
        ),
    ]
