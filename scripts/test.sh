#!/usr/bin/env bash
# Runs every test: the format check, the native build, the sanitizer build, the
# linter, the fuzz targets, the Windows build under Wine, the packages and their
# reproducibility; every build treats warnings as errors. Installs what it needs
# first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# One dialect: every C and C++ file as clang-format writes it, the Python as
# black writes it and flake8 accepts it, the shell as shellcheck accepts it.
echo "== format =="
bash scripts/check-format.sh
# Docs that stay true: every test, file and option they cite is in the tree.
python3 scripts/check-docs.py
# Layers: no include from the adapters up to the core, or from the core up to
# a program.
python3 scripts/check-layers.py

for preset in native sanitize; do
    echo "== $preset =="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

# The page, korvanta.html (the native build made it with Emscripten): opened
# through file:// in headless Chromium, fed samples and damaged copies, every
# field and download checked against the native korvanta-cli's answers.
echo "== web page =="
/usr/bin/python3 tests/web/test_page.py --page build/native/web/web/korvanta.html \
    --cli build/native/cli/korvanta-cli --screenshots build/native/web-screenshots
# The core's own tests compiled as the page's core is, run under node.
cmake --preset web >/dev/null
cmake --build --preset web -j "$jobs"
ctest --preset web -j "$jobs"

# The linter, through the native build's compile_commands.json and, for ui/
# and the *_win.cpp sources, the windows-x64 build's: any finding fails.
echo "== clang-tidy =="
cmake --preset windows-x64 >/dev/null
bash scripts/run-tidy.sh build/native build/windows-x64

# Hostile inputs: each libFuzzer target (clang, ASan, UBSan) runs from its
# seeds for a bounded time (KORVANTA_FUZZ_SECONDS, default 60) and fails on
# any finding.
echo "== fuzz =="
bash fuzz/run.sh "${KORVANTA_FUZZ_SECONDS:-60}"

# Windows: the shipped 32-bit Korvanta.exe is checked as a file (PE i386, GUI
# subsystem, system DLLs only); its tests run under Wine in a private X server.
echo "== windows (32-bit, shipped) =="
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
bash tests/wine/check-exe.sh i686-w64-mingw32-objdump build/windows/ui/Korvanta.exe i386
# Built for SSE2, its word scan compares four words per instruction.
bash tests/analysis/check_scan_vector.sh i686-w64-mingw32-objdump \
    build/windows/analysis/CMakeFiles/korvanta_analysis.dir/word_search.cpp.obj

# The 32-bit test programs are built even where they cannot run, so code that
# only the 32-bit compiler rejects is caught.
echo "== windows-tests (32-bit, with its tests) =="
cmake --preset windows-tests >/dev/null
cmake --build --preset windows-tests -j "$jobs"

echo "== windows-x64 (64-bit twin, tests under wine64) =="
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$jobs"
bash tests/wine/run-under-wine.sh build/windows-x64 ctest --preset windows-x64 -j "$jobs"

# What the twin's tests show holds for the shipped program only if both
# import the same functions and carry the same resources.
python3 tests/wine/compare-twins.py build/windows/ui/Korvanta.exe build/windows-x64/ui/Korvanta.exe

if bash tests/wine/can-run-32bit.sh; then
    echo "== windows-tests (32-bit tests under wine) =="
    bash tests/wine/run-under-wine.sh build/windows-tests ctest --preset windows-tests -j "$jobs"
else
    echo "This host cannot start 32-bit processes: the 32-bit build was checked as a file"
    echo "(and its test programs built), and its 64-bit twin (windows-x64, the same"
    echo "sources) ran the Windows tests."
fi

# Packages as users get them: cmake --install (Linux) and the Windows zip.
bash scripts/check-packaging.sh

# Reproducible releases: the packages built again from a fresh clone in a
# folder of another path length (another umask, time zone and locale) must be
# byte-identical to build/native's and build/windows' (about 100 s).
echo "== reproducible =="
KORVANTA_JOBS="$jobs" bash scripts/check-reproducible.sh
