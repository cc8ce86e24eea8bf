#!/usr/bin/env bash
# Fails, naming the files, when a tracked C or C++ file is not as clang-format
# (Debian's clang-format 14, with the root's .clang-format) writes it.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$clang_format" ]; then
    echo "check-format: clang-format 14 is not installed" >&2
    exit 1
fi
bad=()
while IFS= read -r -d '' file; do
    if ! "$clang_format" --dry-run --Werror "$file" >/dev/null 2>&1; then
        bad+=("$file")
    fi
done < <(git ls-files -z -- '*.c' '*.cpp' '*.h' '*.hpp')
if [ ${#bad[@]} -gt 0 ]; then
    echo "check-format: not as clang-format writes them (run clang-format -i on each):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "check-format: every C and C++ file is formatted"
