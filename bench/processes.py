#!/usr/bin/env python3
"""Whole-process timings of korvanta-cli beside the tools a Linux user would
pick instead: each ratio from its two commands alone, in pairs after a
warm-up (bench/pairs.py), as the median of the per-pair ratios: info and map
to `cat` of the same image, grep to info, extract to dd, diff to `cmp` and
info --hash to `sha256sum` of the same files. Then peak memory (/usr/bin/time -v) for 4 MiB
and 1 GiB images, and the in-process ratios from the Google Benchmark output.

Called by bench/run.sh, which builds the programs first.
"""
import argparse
import json
import os
import subprocess
import sys

from pairs import load_average, peak_rss_kib, time_pairs

MiB = 1024 * 1024


def sh(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, **kw).stdout


def make_image(maker, path, mib, extract_extent):
    """Random bytes with the catalogue's headers spread over them: real flash
    holds compressed code and data, which look random, so the scan's filter
    meets no patterns that would flatter it."""
    if os.path.exists(path) and os.path.getsize(path) == mib * MiB:
        return
    sh(
        [
            maker,
            "--model",
            "ALI-3329C",
            "--size",
            str(mib * MiB),
            "--random",
            "--extent",
            "maincodeC=%d" % extract_extent,
            path + ".part",
        ]
    )
    os.replace(path + ".part", path)


def block(cli, path, name):
    report = json.loads(sh([cli, "info", path, "--json"]))
    return next(b for b in report["blocks"] if b["name"] == name)


def verdict(value, limit, lower_is_better=True):
    ok = value <= limit if lower_is_better else value >= limit
    return "meets" if ok else "MISSES"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--maker", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--pairs", type=int, default=21)
    ap.add_argument("--warmup", type=int, default=3)
    ap.add_argument("--bench-json", default="")
    ap.add_argument(
        "--baseline-cli",
        default="",
        help="another korvanta-cli (an earlier build) to time info against",
    )
    a = ap.parse_args()

    os.makedirs(a.dir, exist_ok=True)
    out_dir = os.path.join(a.dir, "out")
    os.makedirs(out_dir, exist_ok=True)
    images = {}
    for mib in (4, 64, 1024):
        path = os.path.join(a.dir, "random-%dMiB.bin" % mib)
        make_image(a.maker, path, mib, min(32 * MiB, mib * MiB // 2))
        images[mib] = path

    img = images[64]
    copy = os.path.join(a.dir, "random-64MiB-copy.bin")
    if not os.path.exists(copy) or os.path.getsize(copy) != os.path.getsize(img):
        sh(["cp", img, copy + ".part"])
        os.replace(copy + ".part", copy)
    main_code = block(a.cli, img, "maincodeC")
    offset, extent = main_code["offset"], main_code["extent"]
    assert extent == 32 * MiB and offset + extent <= 64 * MiB, main_code
    dd_out = os.path.join(out_dir, "dd.bin")
    dd = [
        "dd",
        "if=" + img,
        "of=" + dd_out,
        "bs=1M",
        "iflag=skip_bytes,count_bytes",
        "skip=%d" % offset,
        "count=%d" % extent,
        "status=none",
    ]
    commands = [
        ("cat", ["cat", img]),
        ("korvanta-cli info", [a.cli, "info", img]),
        ("grep -obUaP", ["grep", "-obUaP", r"\xE3\x00\x00\x10", img]),
        ("korvanta-cli extract (32 MiB)", [a.cli, "extract", img, "maincodeC", "-o", out_dir]),
        ("dd (32 MiB)", dd),
        ("dd conv=fsync (32 MiB)", dd[:-1] + ["conv=fsync", "status=none"]),
        ("korvanta-cli diff (identical)", [a.cli, "diff", img, copy]),
        ("cmp", ["cmp", img, copy]),
        ("korvanta-cli info --hash", [a.cli, "info", img, "--hash"]),
        ("sha256sum", ["sha256sum", img]),
    ]
    # The map reads the image's gaps once more after the inspection's pass.
    commands.append(("korvanta-cli map", [a.cli, "map", img]))
    if a.baseline_cli:
        commands.append(("baseline korvanta-cli info", [a.baseline_cli, "info", img]))
    env_c = dict(os.environ, LC_ALL="C")

    # Warm the page cache and check every command works and agrees.
    for _ in range(2):
        subprocess.run(["cat", img], stdout=subprocess.DEVNULL, check=True)
    grep_hits = subprocess.run(commands[2][1], stdout=subprocess.PIPE, env=env_c).stdout
    if not grep_hits.startswith(b"0:"):
        sys.exit("grep with LC_ALL=C did not find the bootloader word at 0: %r" % grep_hits[:80])
    sh(commands[3][1])
    sh(dd)
    with open(os.path.join(out_dir, "maincodeC.bin"), "rb") as f1, open(dd_out, "rb") as f2:
        if f1.read() != f2.read():
            sys.exit("korvanta-cli extract and dd copied different bytes")
    # diff finds the copy identical; --hash gives the block's sha256sum.
    if subprocess.run([a.cli, "diff", img, copy], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("korvanta-cli diff does not find the copy identical")
    hashed = json.loads(sh([a.cli, "info", img, "--hash", "--json"]))
    summed = sh(["sha256sum", dd_out]).split()[0].decode()
    if next(b for b in hashed["blocks"] if b["name"] == "maincodeC")["sha256"] != summed:
        sys.exit("korvanta-cli info --hash and sha256sum disagree on maincodeC")

    # Each ratio in a loop of its own: the two commands alone, A B A B ...,
    # after a warm-up; the figure is the median of the per-pair ratios.
    grep_out = os.path.join(out_dir, "grep.txt")
    by_name = dict(commands)
    ratios = [
        # (A, B, target, A/B must be at most the target (else at least), note)
        ("korvanta-cli info", "cat", 1.05, True, ""),
        ("korvanta-cli map", "cat", 2.00, True, ""),
        ("grep -obUaP", "korvanta-cli info", 2.00, False, ""),
        (
            "korvanta-cli extract (32 MiB)",
            "dd conv=fsync (32 MiB)",
            1.10,
            True,
            "dd made as durable",
        ),
        (
            "korvanta-cli extract (32 MiB)",
            "dd (32 MiB)",
            None,
            True,
            "reference: a copy that may not be on disk yet",
        ),
        ("korvanta-cli diff (identical)", "cmp", 1.30, True, ""),
        ("korvanta-cli info --hash", "sha256sum", 1.20, True, ""),
    ]
    if a.baseline_cli:
        ratios.append(
            ("korvanta-cli info", "baseline korvanta-cli info", 1.00, True, "within noise")
        )

    def run_args(name):
        is_grep = name.startswith("grep")
        return dict(env=env_c if is_grep else None, out=grep_out if is_grep else None)

    print("Whole processes on a 64 MiB image in the page cache; each ratio from its two commands")
    print(
        "alone, in %d pairs after %d warm-up pairs (median of the per-pair ratios):"
        % (a.pairs, a.warmup)
    )
    print(
        "  %-32s %-26s %9s %9s %-20s  target"
        % ("A", "B", "A median", "B median", "A / B (min-max)")
    )
    for name_a, name_b, target, at_most, note in ratios:
        ra, rb = run_args(name_a), run_args(name_b)
        r = time_pairs(
            by_name[name_a],
            by_name[name_b],
            pairs=a.pairs,
            warmup=a.warmup,
            env_a=ra["env"],
            env_b=rb["env"],
            out_a=ra["out"],
            out_b=rb["out"],
        )
        if target is None:
            goal = note
        else:
            goal = "%s %.2f: %s" % (
                "<=" if at_most else ">=",
                target,
                verdict(r.ratio, target, lower_is_better=at_most),
            )
            if note:
                goal += "; " + note
        print(
            "  %-32s %-26s %6.2f ms %6.2f ms %-20s  %s"
            % (name_a, name_b, r.median_a * 1e3, r.median_b * 1e3, r.ratio_text(), goal)
        )
    print("load average after the pairs: %s" % load_average())

    print("Peak memory (maximum resident set size):")
    peaks = {}
    for mib in (4, 1024):
        for name, args in (
            ("cat", ["cat", images[mib]]),
            ("korvanta-cli info", [a.cli, "info", images[mib]]),
            ("korvanta-cli map", [a.cli, "map", images[mib]]),
            ("korvanta-cli extract", [a.cli, "extract", images[mib], "maincodeC", "-o", out_dir]),
        ):
            kib = peak_rss_kib(args)
            peaks[(name, mib)] = kib
            print("  %-22s %5d MiB image: %6d KiB" % (name, mib, kib))
    worst = max(v for (n, _), v in peaks.items() if n.startswith("korvanta"))
    flat = all(
        abs(peaks[(n, 1024)] - peaks[(n, 4)]) <= 512
        for n in ("korvanta-cli info", "korvanta-cli map", "korvanta-cli extract")
    )
    print(
        "  korvanta-cli peak %.2f MiB (target < 8 MiB: %s); 4 MiB vs 1 GiB within 512 KiB: %s"
        % (worst / 1024, verdict(worst, 8 * 1024 - 1), "yes" if flat else "NO")
    )

    if a.bench_json and os.path.exists(a.bench_json):
        with open(a.bench_json) as f:
            data = json.load(f)
        medians = {}
        for b in data["benchmarks"]:
            if b.get("aggregate_name") == "median":
                medians[b["run_name"]] = b["real_time"]
        print("In process (Google Benchmark medians, ms):")
        for mib in (4, 64, 256):
            limit = medians.get("BM_ReadLimit/%d/real_time" % mib)
            one = medians.get("BM_SearchOneId/%d/real_time" % mib)
            cat_ = medians.get("BM_Inspect/%d/real_time" % mib)
            copy = medians.get("BM_CopyLimit/%d/real_time" % mib)
            ext = medians.get("BM_Extract/%d/real_time" % mib)
            if None in (limit, one, cat_, copy, ext):
                continue
            print(
                "  %4d MiB: read limit %7.2f  one id %7.2f (x%.2f)  inspection %7.2f (x%.2f)"
                "  copy limit %7.2f  extract %7.2f (x%.2f)"
                % (mib, limit, one, one / limit, cat_, cat_ / limit, copy, ext, ext / copy)
            )
        for mib in (4, 64, 256):
            inspect = medians.get("BM_Inspect/%d/real_time" % mib)
            mapped = medians.get("BM_Map/%d/real_time" % mib)
            if inspect and mapped:
                print(
                    "  %4d MiB: inspection %7.2f  map %7.2f (x%.2f of the inspection)"
                    % (mib, inspect, mapped, mapped / inspect)
                )
        limit = medians.get("BM_ReadLimit/64/real_time")
        one = medians.get("BM_SearchOneId/64/real_time")
        if limit and one:
            print(
                "  one-id search / read limit at 64 MiB  %5.2f  (target <= 1.15: %s)"
                % (one / limit, verdict(one / limit, 1.15))
            )


if __name__ == "__main__":
    main()
