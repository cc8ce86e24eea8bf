#!/usr/bin/env bash
# Runs clang-tidy (Debian's clang-tidy 14, with the root's .clang-tidy) on every
# project source that the native build compiles, through its
# compile_commands.json, and fails naming each finding.
#
# Usage: scripts/run-tidy.sh [BUILD_DIR]   (default build/native, configured first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}

clang_tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$clang_tidy" ]; then
    echo "run-tidy: clang-tidy 14 is not installed" >&2
    exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "run-tidy: $build/compile_commands.json is missing; configure that build first" >&2
    exit 1
fi
# The project's own sources in the build (not GoogleTest's, not generated ones).
mapfile -t sources < <(python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = sys.argv[2] + os.sep
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and not path.startswith(os.path.join(root, "build")):
        print(os.path.relpath(path, sys.argv[2]))
PY
)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\0' "${sources[@]}" |
    xargs -0 -P "$(nproc)" -n 2 "$clang_tidy" -p "$build" --quiet >"$log" 2>/dev/null || status=$?
if [ "$status" -ne 0 ] || grep -qE '(warning|error):' "$log"; then
    grep -E '(warning|error):' "$log" | sort -u >&2
    echo "run-tidy: findings above ($(grep -cE '(warning|error):' "$log" | tr -d ' ') lines)" >&2
    exit 1
fi
echo "run-tidy: no finding in ${#sources[@]} sources"
