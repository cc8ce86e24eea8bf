#!/usr/bin/env python3
"""korvanta-cli scan's figures: a folder of large images against `cat` of
the same files (in pairs, bench/pairs.py), and a folder of many small files
for the peak resident memory (/usr/bin/time -v) and the time to the first
line on stdout against the whole run, then the same with the progress line
(the count ahead) and the time until it shows the total; last, `scan --all`
(which finds each rejected file's hints) against `scan` on a folder of
rejected files.

    scan_bench.py --cli PROGRAM --maker PROGRAM --dir SCRATCH [--images 1000]
                  [--mib 4] [--small 10000] [--pairs 21]
"""
import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import time

from pairs import load_average, peak_rss_kib, time_pairs


def load():
    return "load average " + load_average()


def fill_folder(maker, folder, count, size, models=(1, 2, 3)):
    """`count` distinct files (copies of one image per board, each its own
    inode, so that the page cache holds them all) named 00000.bin, ..."""
    marker = "%s.complete-%d-%d" % (folder, count, size)  # beside it: scan reads all inside
    if os.path.exists(marker):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    bases = []
    for model in models:
        base = os.path.join(folder, "base-%d.img" % model)
        subprocess.run(
            [maker, "--model", str(model), "--size", str(size), "--random", base],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        bases.append(base)
    for n in range(count):
        shutil.copyfile(bases[n % len(bases)], os.path.join(folder, "%05d.bin" % n))
    for base in bases:
        os.remove(base)
    open(marker, "w").close()


def fill_rejected(folder, count, size):
    """`count` files of random bytes: each rejected, each its own inode."""
    marker = "%s.complete-%d-%d" % (folder, count, size)
    if os.path.exists(marker):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    data = random.Random(27).randbytes(size)
    for n in range(count):
        with open(os.path.join(folder, "%05d.bin" % n), "wb") as f:
            f.write(data)
    open(marker, "w").close()


def files_of(folder):
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".bin"))


def first_line_and_whole(args, runs=11):
    """Medians of the time to the first stdout line and of the whole run."""
    firsts, wholes = [], []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        proc.stdout.readline()
        firsts.append(time.perf_counter() - start)
        while proc.stdout.read(1 << 16):
            pass
        proc.stdout.close()
        proc.wait()
        wholes.append(time.perf_counter() - start)
    return statistics.median(firsts), statistics.median(wholes)


def total_shown_and_whole(args, runs=11):
    """Medians of the time until the progress line (stderr a pipe, with
    --progress) first shows the total ("N/TOTAL files") and of the whole run."""
    shown, wholes = [], []
    total = re.compile(rb"\d+/\d+ files")
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen, err = None, b""
        while True:
            chunk = os.read(proc.stderr.fileno(), 65536)
            if not chunk:
                break
            err += chunk
            if seen is None and total.search(err):
                seen = time.perf_counter() - start
        proc.stderr.close()
        proc.wait()
        wholes.append(time.perf_counter() - start)
        shown.append(seen if seen is not None else wholes[-1])
    return statistics.median(shown), statistics.median(wholes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--maker", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--images", type=int, default=1000)
    parser.add_argument("--mib", type=int, default=4)
    parser.add_argument("--small", type=int, default=10000)
    parser.add_argument("--small-kib", type=int, default=64)
    parser.add_argument("--pairs", type=int, default=21)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)

    large = os.path.join(args.dir, "scan-large")
    fill_folder(args.maker, large, args.images, args.mib << 20)
    paths = files_of(large)
    scan = [cli, "scan", "--no-progress", large]
    cat = ["cat"] + paths
    for command in (cat, scan):  # into the page cache
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    r = time_pairs(scan, cat, pairs=args.pairs, warmup=3, ok_codes=(0,))
    print(
        "scan of %d images of %d MiB: %.3f s, cat %.3f s, ratio %s (median of %d pairs, "
        "min-max; target <= 0.55); %s"
        % (args.images, args.mib, r.median_a, r.median_b, r.ratio_text(), args.pairs, load())
    )
    r1 = time_pairs(scan[:2] + ["-j", "1"] + scan[2:], cat, pairs=args.pairs, warmup=3)
    print("  the same with -j 1: ratio %s; %s" % (r1.ratio_text(), load()))

    small = os.path.join(args.dir, "scan-small")
    fill_folder(args.maker, small, args.small, args.small_kib << 10)
    scan_small = [cli, "scan", "--no-progress", small]
    subprocess.run(scan_small, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rss = peak_rss_kib(scan_small)
    print(
        "scan of %d files of %d KiB: peak resident %s KiB (target < 16384); %s"
        % (args.small, args.small_kib, rss, load())
    )
    first, whole = first_line_and_whole(scan_small)
    print(
        "  first stdout line after %.4f s of %.3f s: %.1f %% (target < 5 %%); %s"
        % (first, whole, 100 * first / whole, load())
    )
    progress_small = [cli, "scan", "--progress", small]
    rss = peak_rss_kib(progress_small)
    print(
        "  with the progress line (the count ahead): peak resident %s KiB (target < 16384); %s"
        % (rss, load())
    )
    shown, whole = total_shown_and_whole(progress_small)
    print(
        "  the total on the progress line after %.4f s of %.3f s: %.1f %% (target < 10 %%); %s"
        % (shown, whole, 100 * shown / whole, load())
    )

    # What the hints cost: --all reads each rejected file once more for them.
    rejected = os.path.join(args.dir, "scan-rejected")
    fill_rejected(rejected, args.images // 4, args.mib << 20)
    plain = [cli, "scan", "--no-progress", rejected]
    with_hints = plain[:3] + ["--all"] + plain[3:]
    subprocess.run(with_hints, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    r = time_pairs(with_hints, plain, pairs=args.pairs, warmup=3, ok_codes=(1,))
    print(
        "scan --all (hints) of %d rejected files of %d MiB: %.3f s, without --all %.3f s, "
        "ratio %s; %s"
        % (args.images // 4, args.mib, r.median_a, r.median_b, r.ratio_text(), load())
    )


if __name__ == "__main__":
    main()
