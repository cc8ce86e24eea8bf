#!/usr/bin/env bash
# Fails, naming the files, when a tracked C or C++ file is not as clang-format
# (Debian's clang-format 14, with the root's .clang-format) writes it, a Python
# file is not as black writes it or has a flake8 finding (pyproject.toml,
# .flake8), or a shell script has a shellcheck finding (.shellcheckrc).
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

for tool in black flake8 shellcheck; do
    if ! command -v "$tool" >/dev/null; then
        echo "check-format: $tool is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done
mapfile -d '' python < <(git ls-files -z -- '*.py')
if ! black --check --quiet "${python[@]}"; then
    echo "check-format: not as black writes them (run black on each):" >&2
    black --check "${python[@]}" 2>&1 | sed -n 's/^would reformat /  /p' >&2
    exit 1
fi
flake8 "${python[@]}"
echo "check-format: every Python file is as black writes it, and flake8 finds nothing"

# Shell scripts: by name, and those without a suffix (.ci/run) by their first line.
shell=()
while IFS= read -r -d '' file; do
    case ${file##*/} in
    *.sh) shell+=("$file") ;;
    *.*) ;;
    *) if head -n 1 -- "$file" | grep -Eq '^#!.*[/ ](ba)?sh( |$)'; then shell+=("$file"); fi ;;
    esac
done < <(git ls-files -z)
shellcheck -x "${shell[@]}"
echo "check-format: shellcheck finds nothing in the ${#shell[@]} shell scripts"
