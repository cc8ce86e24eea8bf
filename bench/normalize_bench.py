#!/usr/bin/env python3
"""korvanta-cli normalize of a 64 MiB dump read in the wrong byte order,
against `dd conv=swab,fsync` of it: whole processes, in pairs (bench/pairs.py).
Both write a fresh 64 MiB file and make it durable (normalize flushes before
its rename as dd's fsync does); each output is removed before its run.

    normalize_bench.py --cli KORVANTA_CLI --maker MAKE_SAMPLE_IMAGE --dir DIR
                       [--pairs 21] [--baseline-cli OLD_KORVANTA_CLI]

With --baseline-cli, also `info` of the accepted image against the same
command of an earlier build, in pairs: the hints must cost it nothing.
"""
import argparse
import os
import subprocess
import sys

from pairs import load_average, time_pairs

LIMIT = 1.0
MiB = 1 << 20


def swab_file(source, target):
    with open(source, "rb") as f, open(target, "wb") as g:
        while True:
            piece = f.read(MiB)  # even-sized pieces: the pairs never straddle two
            if not piece:
                break
            swapped = bytearray(piece)
            even = len(piece) // 2 * 2
            swapped[0:even:2] = piece[1:even:2]
            swapped[1:even:2] = piece[0:even:2]
            g.write(swapped)


def remover(path):
    def remove():
        if os.path.exists(path):
            os.remove(path)

    return remove


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--pairs", type=int, default=21)
    parser.add_argument("--baseline-cli", default="")
    args = parser.parse_args()

    image = os.path.join(args.dir, "normalize-64MiB.bin")
    swapped = os.path.join(args.dir, "normalize-64MiB-swapped.bin")
    if not os.path.exists(image):
        subprocess.run(
            [args.maker, "--model", "ALI-3329C", "--size", str(64 * MiB), "--random", image],
            check=True,
            stdout=subprocess.DEVNULL,
        )
    if not os.path.exists(swapped):
        swab_file(image, swapped)
    out_a = os.path.join(args.dir, "normalize-out.bin")
    out_b = os.path.join(args.dir, "dd-out.bin")
    print("load average before: %s" % load_average())
    dd = ["dd", "if=" + swapped, "of=" + out_b, "bs=1M", "conv=swab,fsync", "status=none"]

    def against_dd(normalize_args):
        """normalize into OUT against dd's swab, each output removed before its run."""
        return time_pairs(
            [args.cli, "normalize", swapped, out_a] + normalize_args,
            dd,
            pairs=args.pairs,
            warmup=3,
            before_a=remover(out_a),
            before_b=remover(out_b),
        )

    r = against_dd(["--swap16"])
    print(
        "normalize --swap16 64 MiB: %.1f ms, dd conv=swab,fsync bs=1M: %.1f ms, "
        "ratio %s (limit %.1f, %.2f of it)"
        % (r.median_a * 1e3, r.median_b * 1e3, r.ratio_text(), LIMIT, r.ratio / LIMIT)
    )
    h = against_dd([])
    print(
        "normalize (fix chosen from the hints) 64 MiB: %.1f ms, ratio to dd %s"
        % (h.median_a * 1e3, h.ratio_text())
    )
    for path in (out_a, out_b):
        remover(path)()
    if args.baseline_cli:
        i = time_pairs(
            [args.cli, "info", image],
            [args.baseline_cli, "info", image],
            pairs=args.pairs,
            warmup=3,
        )
        print(
            "info of the accepted 64 MiB image: %.2f ms, the earlier build %.2f ms, "
            "ratio %s" % (i.median_a * 1e3, i.median_b * 1e3, i.ratio_text())
        )
    print("load average after: %s" % load_average())
    return 0 if r.ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
