#!/usr/bin/env bash
# Builds the shipped packages a second time and compares the bytes: a fresh
# clone of the current commit (plus the working tree's uncommitted changes and
# new files, so both copies say the same `--version`) in a scratch folder whose
# path has another length, built later, with another umask, time zone and
# locale. Compared with build/native and build/windows: Korvanta.exe, the zip's
# korvanta-cli.exe, the zip, the native korvanta-cli, the .deb and the two
# .sha256 files. On a difference it names the files (with diffoscope's first
# lines where it is installed) and fails.
# Expects build/native to be built already (as the test command leaves it);
# configures both presets and builds what the windows packages need.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KORVANTA_JOBS:-2}
start=$SECONDS

git rev-parse --git-dir >/dev/null 2>&1 ||
    { echo "$root is not a git checkout: there is no commit to clone and build again" >&2; exit 1; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanta-repro.XXXXXX")
# KORVANTA_REPRO_KEEP=1 keeps both builds for a closer look.
if [ -z "${KORVANTA_REPRO_KEEP:-}" ]; then
    trap 'rm -rf "$scratch"' EXIT
else
    echo "keeping $scratch"
fi
second="$scratch/second-copy"
while [ ${#second} -eq ${#root} ]; do second="${second}x"; done

echo "== reproducible: packages of build/native and build/windows =="
cmake --preset native >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target Korvanta korvanta-cli korvanta_web >/dev/null
(cd build/native && cpack -G DEB -B "$scratch/first" >/dev/null)
(cd build/windows && cpack -G ZIP -B "$scratch/first" >/dev/null)

echo "== reproducible: the same sources built again in $second =="
git clone --quiet --shared --no-checkout "$root" "$second"
git -C "$second" checkout --quiet --detach "$(git rev-parse HEAD)"
git diff --binary HEAD >"$scratch/changes.diff"
if [ -s "$scratch/changes.diff" ]; then
    git -C "$second" apply "$scratch/changes.diff"
fi
git ls-files -z --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$second"
[ "$(umask)" = 0002 ] && other_umask=0022 || other_umask=0002
(
    cd "$second"
    umask "$other_umask"
    export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=C.UTF-8
    # Only what the packages hold is built (cpack would otherwise build all):
    # the programs, and on Linux the shell completions made by the build.
    for preset in native windows; do
        cmake --preset "$preset" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
    done
    cmake --build --preset native -j "$jobs" --target korvanta-cli korvanta_completions korvanta_web >/dev/null
    (cd build/native && cpack -G DEB -B "$scratch/second" >/dev/null)
    cmake --build --preset windows -j "$jobs" --target Korvanta korvanta-cli korvanta_web >/dev/null
    (cd build/windows && cpack -G ZIP -B "$scratch/second" >/dev/null)
)

# The one file matching a pattern in a folder.
only()
{
    # shellcheck disable=SC2206  # $2 is a pattern, expanded here on purpose
    local found=("$1"/$2)
    if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
        echo "expected one $2 in $1, found: ${found[*]}" >&2
        exit 1
    fi
    echo "${found[0]}"
}
for side in first second; do
    python3 - "$(only "$scratch/$side" 'Korvanta-*.zip')" "$scratch/$side/unzipped" <<'PY'
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
os.makedirs(sys.argv[2])
for n in z.namelist():
    if n.endswith("/korvanta-cli.exe"):
        with open(os.path.join(sys.argv[2], "korvanta-cli.exe"), "wb") as f:
            f.write(z.read(n))
PY
done

deb=$(basename "$(only "$scratch/first" 'korvanta-cli_*.deb')")
zip=$(basename "$(only "$scratch/first" 'Korvanta-*.zip')")
# name|first copy|second copy
pairs=(
    "Korvanta.exe|build/windows/ui/Korvanta.exe|$second/build/windows/ui/Korvanta.exe"
    "korvanta-cli.exe in $zip|$scratch/first/unzipped/korvanta-cli.exe|$scratch/second/unzipped/korvanta-cli.exe"
    "$zip|$scratch/first/$zip|$scratch/second/$zip"
    "$zip.sha256|$scratch/first/$zip.sha256|$scratch/second/$zip.sha256"
    "korvanta-cli|build/native/cli/korvanta-cli|$second/build/native/cli/korvanta-cli"
    "$deb|$scratch/first/$deb|$scratch/second/$deb"
    "$deb.sha256|$scratch/first/$deb.sha256|$scratch/second/$deb.sha256"
)
differ=()
for pair in "${pairs[@]}"; do
    IFS='|' read -r name a b <<<"$pair"
    if cmp -s "$a" "$b"; then
        echo "  same  $(sha256sum <"$a" | cut -c1-16)  $name"
        continue
    fi
    differ+=("$name")
    echo "  DIFFERS  $name: $a and $b" >&2
    if command -v diffoscope >/dev/null; then
        diffoscope --no-progress --text - "$a" "$b" 2>&1 | head -n 40 | sed 's/^/    /' >&2 || true
    fi
done
echo "reproducible check took $((SECONDS - start)) s"
if [ ${#differ[@]} -gt 0 ]; then
    echo "not reproducible: ${#differ[@]} file(s) differ between two builds of the same sources:" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
fi
echo "every package and program is byte-identical in both builds"
