#!/usr/bin/env bash
# Makes docs/main-window.png, the picture at the top of the README: the real
# Korvanta.exe under Wine with a sample image opened through its open-file
# dialog and a block picked (the test Program.OpensASampleAndShowsAPickedBlock),
# cut to the window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# As scripts/run.sh: the 64-bit twin where 32-bit programs cannot start.
if bash tests/wine/can-run-32bit.sh; then
    preset=windows-tests
else
    preset=windows-x64
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target Korvanta korvanta_process_tests

shot="build/$preset/screenshots/sample-open.png"
rm -f "$shot"
bash tests/wine/run-under-wine.sh "build/$preset" \
    ctest --preset "$preset" -R '^gui\.process$' --output-on-failure
[ -f "$shot" ] || { echo "readme-screenshot: no screenshot was taken" >&2; exit 1; }

# The desktop around the window is one colour: trim it away. No metadata, so
# only a changed picture changes the file.
out=docs/main-window.png
convert "$shot" -fuzz 1% -trim +repage -strip "$out"
size=$(identify -format '%wx%h' "$out")
width=${size%x*} height=${size#*x}
if [ "$width" -lt 200 ] || [ "$width" -gt 800 ] || [ "$height" -lt 200 ] || [ "$height" -gt 800 ]; then
    echo "readme-screenshot: $out is ${size}, not a window" >&2
    exit 1
fi
echo "$out: $size, $(stat -c %s "$out") bytes"
