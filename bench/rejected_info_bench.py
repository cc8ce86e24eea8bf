#!/usr/bin/env python3
"""korvanta-cli info of a rejected 64 MiB image (random bytes: no identifier
word, so the inspection rejects it and then reads it again for the hints),
against `cat` of it: whole processes, in pairs (bench/pairs.py).

    rejected_info_bench.py --cli KORVANTA_CLI --dir DIR [--pairs 21]
                           [--baseline-cli OLD_KORVANTA_CLI]

With --baseline-cli, the same against `cat` for the earlier build, and the
two builds against each other.
"""
import argparse
import os
import sys

from pairs import load_average, time_pairs

MiB = 1 << 20
REJECTED = (1,)  # info's exit code for a rejected image


def make_random(path):
    with open(path, "wb") as f:
        for _ in range(64):
            f.write(os.urandom(MiB))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--pairs", type=int, default=21)
    parser.add_argument("--baseline-cli", default="")
    args = parser.parse_args()

    image = os.path.join(args.dir, "rejected-random-64MiB.bin")
    if not os.path.exists(image):
        make_random(image)
    cat = ["cat", image]
    print("load average before: %s" % load_average())
    builds = [("this build", args.cli)]
    if args.baseline_cli:
        builds.append(("the earlier build", args.baseline_cli))
    for name, cli in builds:
        r = time_pairs(
            [cli, "info", image], cat, pairs=args.pairs, warmup=3, ok_codes=REJECTED + (0,)
        )
        print(
            "info of the rejected 64 MiB image, %s: %.1f ms, cat %.1f ms, ratio %s "
            "(median, min-max; target <= 1.3)"
            % (name, r.median_a * 1e3, r.median_b * 1e3, r.ratio_text())
        )
    if args.baseline_cli:
        r = time_pairs(
            [args.cli, "info", image],
            [args.baseline_cli, "info", image],
            pairs=args.pairs,
            warmup=3,
            ok_codes=REJECTED,
        )
        print(
            "info of the rejected 64 MiB image: %.1f ms, the earlier build %.1f ms, "
            "ratio %s" % (r.median_a * 1e3, r.median_b * 1e3, r.ratio_text())
        )
    print("load average after: %s" % load_average())
    return 0


if __name__ == "__main__":
    sys.exit(main())
