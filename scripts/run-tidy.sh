#!/usr/bin/env bash
# Runs clang-tidy (Debian's clang-tidy 14, with the root's .clang-tidy) on every
# project source that the native build compiles, through its
# compile_commands.json, then on the sources only the Windows build compiles
# (ui/, *_win.cpp and their tests) through the windows-x64 build's; fails
# naming each finding.
#
# Usage: scripts/run-tidy.sh [NATIVE_BUILD [WINDOWS_BUILD]]
#        (default build/native and build/windows-x64, both configured first)
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build/native}
windows=${2:-build/windows-x64}

clang_tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$clang_tidy" ]; then
    echo "run-tidy: clang-tidy 14 is not installed" >&2
    exit 1
fi
for build in "$native" "$windows"; do
    if [ ! -f "$build/compile_commands.json" ]; then
        echo "run-tidy: $build/compile_commands.json is missing; configure that build first" >&2
        exit 1
    fi
done

# The project's own sources in a build (not GoogleTest's, not generated ones),
# less those of the builds given after it.
sources_of() {
    python3 - "$PWD" "$@" <<'PY'
import json, os, sys
root = sys.argv[1] + os.sep

def sources(database):
    for entry in json.load(open(database)):
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(root) and not path.startswith(os.path.join(root, "build")):
            yield os.path.relpath(path, sys.argv[1])

seen = set()
for database in sys.argv[3:]:
    seen.update(sources(database))
for path in sorted(set(sources(sys.argv[2])) - seen):
    print(path)
PY
}

# The cross compiler's C++ library headers, for clang parsing as that target
# (its own resource headers stand in for gcc's intrinsics, which clang cannot
# read); the target's sysroot clang finds through the cross gcc on the PATH.
mingw_args() {
    local compiler
    compiler=$(python3 -c 'import json, shlex, sys
entry = json.load(open(sys.argv[1]))[0]
print(entry["arguments"][0] if "arguments" in entry else shlex.split(entry["command"])[0])' \
        "$windows/compile_commands.json")
    echo "--extra-arg=--target=$("$compiler" -dumpmachine)"
    echo "--extra-arg=-nostdinc++"
    "$compiler" -E -x c++ -v - </dev/null 2>&1 |
        sed -n '/^#include <...> search starts here:/,/^End of search list./p' |
        grep '/c++' | sed 's/^ */--extra-arg=-isystem/'
}

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# tidy BUILD ARGS... < NUL-separated sources: findings go to the log.
tidy() {
    local build=$1 status=0
    shift
    xargs -0 -r -P "$(nproc)" -n 2 "$clang_tidy" -p "$build" --quiet "$@" >>"$log" 2>/dev/null ||
        status=$?
    return "$status"
}

status=0
start=$SECONDS
mapfile -t native_sources < <(sources_of "$native/compile_commands.json")
printf '%s\0' "${native_sources[@]}" | tidy "$native" || status=$?
native_seconds=$((SECONDS - start))
start=$SECONDS
mapfile -t windows_sources < <(sources_of "$windows/compile_commands.json" \
    "$native/compile_commands.json")
mapfile -t windows_args < <(mingw_args)
if [ "${#windows_sources[@]}" -gt 0 ]; then
    printf '%s\0' "${windows_sources[@]}" | tidy "$windows" "${windows_args[@]}" || status=$?
fi
windows_seconds=$((SECONDS - start))
times="${#native_sources[@]} native sources (${native_seconds} s)"
times+=" and ${#windows_sources[@]} Windows-only ones (${windows_seconds} s)"
if [ "$status" -ne 0 ] || grep -qE '(warning|error):' "$log"; then
    grep -E '(warning|error):' "$log" | sort -u >&2
    echo "run-tidy: findings above ($(grep -cE '(warning|error):' "$log" | tr -d ' ') lines)" \
        "in $times" >&2
    exit 1
fi
echo "run-tidy: no finding in $times"
