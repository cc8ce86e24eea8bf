#!/usr/bin/env bash
# Benchmarks: builds the `bench` preset (optimised), runs the in-process
# Google Benchmark program, then times whole processes side by side and
# each figure as a ratio from its two commands timed alone, in pairs
# (bench/pairs.py); last, the analysis work of the window's commands, natively
# and under Wine.
#   bash bench/run.sh            PAIRS=31 bash bench/run.sh
#   SKIP_WINE=1 bash bench/run.sh   (no Windows build, no Wine)
#   BASELINE_CLI=/path/to/older/korvanta-cli bash bench/run.sh
# Images go to KORVANTA_BENCH_DIR (default /tmp/korvanta-bench, about 6 GiB with
# scan's folders).
# Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${PAIRS:-21}
dir=${KORVANTA_BENCH_DIR:-/tmp/korvanta-bench}
export KORVANTA_BENCH_DIR=$dir
mkdir -p "$dir"

[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: bash scripts/install-deps.sh" >&2; exit 1; }

cmake --preset bench >/dev/null
cmake --build --preset bench -j 2 >/dev/null

echo "== machine =="
echo "nproc: $(nproc); $(lscpu | sed -n 's/^Model name: *//p'); $(free -m | awk '/^Mem:/ {print $2 " MiB memory"}')"
# The vector extensions the search can use, as the kernel lists them.
flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -xE 'sse2|avx2|avx512.*' | tr '\n' ' ')
echo "vector extensions: ${flags:-none of sse2, avx2, avx512*}"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== in process (Google Benchmark) =="
# Repetitions interleaved at random, so a burst of load elsewhere on the
# machine spreads over every benchmark instead of spoiling one.
build/bench/bench/korvanta_bench --benchmark_repetitions=15 --benchmark_min_time=0.1 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$dir/bench.json" --benchmark_out_format=json \
    2>/dev/null | grep -E '_median|^Benchmark' || true

echo "== whole processes =="
# BASELINE_CLI: an earlier korvanta-cli to time info against in the same run.
python3 bench/processes.py --cli build/bench/cli/korvanta-cli \
    --maker build/bench/tools/make_sample_image --dir "$dir" --pairs "$pairs" \
    --bench-json "$dir/bench.json" ${BASELINE_CLI:+--baseline-cli "$BASELINE_CLI"}

echo "== scan (a folder of images against cat; memory and first line on 10,000 files) =="
python3 bench/scan_bench.py --cli build/bench/cli/korvanta-cli \
    --maker build/bench/tools/make_sample_image --dir "$dir"

echo "== normalize (a swapped 64 MiB image against dd conv=swab,fsync) =="
python3 bench/normalize_bench.py --cli build/bench/cli/korvanta-cli \
    --maker build/bench/tools/make_sample_image --dir "$dir" \
    ${BASELINE_CLI:+--baseline-cli "$BASELINE_CLI"}

echo "== info on a rejected 64 MiB image (the hints' second pass) against cat =="
python3 bench/rejected_info_bench.py --cli build/bench/cli/korvanta-cli --dir "$dir" \
    ${BASELINE_CLI:+--baseline-cli "$BASELINE_CLI"}

echo "== the window's commands (analysis work per command, medians) =="
maker=build/bench/tools/make_sample_image
for mib in 2 4 8 16 64; do
    img="$dir/flash-${mib}MiB.bin"
    [ -f "$img" ] || "$maker" --model ALI-3329C --size $((mib * 1048576)) "$img"
done
mkdir -p "$dir/window-out"
echo "native:"
for mib in 2 4 8 16 64; do
    build/bench/bench/window_commands "$dir/flash-${mib}MiB.bin" 7 "$dir/window-out"
done

source tests/wine/wine-env.sh
if [ -x "$WINE64" ] && [ "${SKIP_WINE:-0}" != 1 ]; then
    # The 64-bit twin of the Windows build (this kernel cannot start 32-bit
    # programs), with a private Wine prefix that is stopped afterwards.
    winbuild=build/bench-windows-x64
    cmake --preset bench-windows-x64 >/dev/null
    cmake --build --preset bench-windows-x64 -j 2 >/dev/null
    export WINEPREFIX="$PWD/$winbuild/wineprefix"
    bash tests/wine/prepare-prefix.sh
    "$WINESERVER" -p >/dev/null 2>&1 || true
    trap '"$WINESERVER" -k >/dev/null 2>&1 || true' EXIT
    echo "under Wine (wine64, $winbuild):"
    for mib in 2 4 8 16 64; do
        fixed_layout "$WINE64" "$winbuild/bench/window_commands.exe" "Z:$dir/flash-${mib}MiB.bin" 7 \
            "Z:$dir/window-out" | tr -d '\r'
    done
fi
