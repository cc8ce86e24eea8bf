#!/usr/bin/env python3
"""The cost of an IMAGE read from standard input: `info -` spools the dump to
a nameless temporary file before the inspection, one copy more than `info
FILE`. Both run through sh, so that the shell's start cancels out.

    stdin_bench.py KORVANTA_CLI IMAGE [PAIRS]
"""
import os
import shlex
import sys

from pairs import load_average, time_pairs


def main():
    cli, image = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 21
    q = shlex.quote
    named = ["sh", "-c", "%s info %s" % (q(cli), q(image))]
    size = os.path.getsize(image)
    print("image %s, %d bytes; load average %s" % (image, size, load_average()))
    for label, command in (
        ("redirected", "%s info - < %s" % (q(cli), q(image))),
        ("pipe", "cat %s | %s info -" % (q(image), q(cli))),
    ):
        r = time_pairs(["sh", "-c", command], named, pairs=pairs)
        print(
            "%-10s info -: %.2f ms, info FILE: %.2f ms, ratio %.3f (median of %d pairs)"
            % (label, r.median_a * 1e3, r.median_b * 1e3, r.ratio, pairs)
        )


if __name__ == "__main__":
    main()
