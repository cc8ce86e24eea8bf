#!/usr/bin/env bash
# Tries the packages the way users get them: `cmake --install` of the native
# build into a scratch prefix (then runs the installed korvanta-cli and looks
# for its manual page and that --version names the commit), `cpack -G DEB` of
# the native build (checks its .sha256 file, its files and its Depends line,
# installs it with dpkg into a scratch root, runs it from there and removes
# it), and `cpack -G ZIP` of the 32-bit Windows build (checks its .sha256
# file, lists the zip and checks it holds exactly the two programs, the page
# and the readme, each program 32-bit and importing system DLLs only).
# Expects build/native to be built already; builds the `windows` preset.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== packaging: cmake --install (native) =="
cmake --install build/native --prefix "$scratch/prefix" >/dev/null
installed="$scratch/prefix/bin/korvanta-cli"
[ -x "$installed" ] || { echo "korvanta-cli is not in bin/ after cmake --install" >&2; exit 1; }
"$installed" --version
# --version names the commit the build was configured from (git describe;
# whether the tree was dirty then is not checked: it may have changed since).
if git rev-parse --git-dir >/dev/null 2>&1; then
    described=$("$installed" --version | sed -n 's/^korvanta-cli [0-9.]* (commit \(.*\))$/\1/p')
    [ "${described%-dirty}" = "$(git describe --always --abbrev=12)" ] ||
        { echo "--version names '$described', not $(git describe --always --abbrev=12)" >&2; exit 1; }
fi
"$installed" info samples/ali3329c.bin --json >"$scratch/info.json"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["status"]=="ok" and r["board"]["name"]=="ALI-3329C", r' "$scratch/info.json"
[ -f "$scratch/prefix/share/man/man1/korvanta-cli.1" ] ||
    { echo "korvanta-cli.1 is not in share/man/man1 after cmake --install" >&2; exit 1; }
# The shell completions, where bash-completion, zsh and fish look.
for completion in share/bash-completion/completions/korvanta-cli \
    share/zsh/vendor-completions/_korvanta-cli share/fish/vendor_completions.d/korvanta-cli.fish; do
    [ -s "$scratch/prefix/$completion" ] ||
        { echo "$completion is not there after cmake --install" >&2; exit 1; }
done
echo "installed $installed runs; its manual page is in share/man/man1, its completions in share"

echo "== packaging: cpack -G DEB (native) =="
version=$("$installed" --version | cut -d' ' -f2)
arch=$(dpkg --print-architecture)
(cd build/native && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb="$scratch/deb/korvanta-cli_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "no $(basename "$deb"); cpack made: $(ls "$scratch/deb")" >&2; exit 1; }
# Its checksum beside it, as `sha256sum -c` reads it.
(cd "$scratch/deb" && sha256sum --quiet --strict -c "$(basename "$deb").sha256") ||
    { echo "$(basename "$deb").sha256 is missing or wrong" >&2; exit 1; }
dpkg-deb --info "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\):/  &/p'
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort | tr '\n' ' ')
expected="./usr/bin/korvanta-cli ./usr/share/bash-completion/completions/korvanta-cli \
./usr/share/fish/vendor_completions.d/korvanta-cli.fish ./usr/share/korvanta/korvanta.html \
./usr/share/man/man1/korvanta-cli.1 \
./usr/share/zsh/vendor-completions/_korvanta-cli "
[ "$files" = "$expected" ] ||
    { echo "the package holds: $files" >&2; exit 1; }
# Depends names the package of every library the program links, and of
# libcrypto, which it opens for --hash.
depends=$(dpkg-deb --field "$deb" Depends)
program=build/native/cli/korvanta-cli
opened=$(grep -ao 'libcrypto\.so\.[0-9][0-9]*' "$program" | sort -u)
[ -n "$opened" ] || { echo "no libcrypto soname in $program" >&2; exit 1; }
for lib in $(objdump -p "$program" | awk '/NEEDED/ {print $2}') $opened; do
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64|64bit/ && !p {print $NF; p = 1}')
    # dpkg knows each file by one spelling: /lib or /usr/lib, link or target.
    owner=""
    for p in "$path" "/usr$path" "$(readlink -f "$path")"; do
        [ -n "$owner" ] || owner=$(dpkg -S "$p" 2>/dev/null | sed -n '1s/:.*//p' || true)
    done
    [ -n "$owner" ] || { echo "no package holds $lib ($path)" >&2; exit 1; }
    case ", $depends," in
        *", $owner "*|*", $owner,"*) ;;
        *) echo "Depends ($depends) lacks $owner, which holds $lib" >&2; exit 1 ;;
    esac
done
# This system's packages satisfy it (dpkg checks without installing).
if [ "$(id -u)" -eq 0 ]; then
    dpkg --dry-run -i "$deb" >/dev/null
fi
# Installed into a scratch root with its own dpkg database, run, removed.
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-not-root --force-depends)
# The scratch root has none of the packages it depends on; dpkg says so, as forced.
"${dpkg_root[@]}" -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; exit 1; }
[ "$("$root/usr/bin/korvanta-cli" --version)" = "$("$installed" --version)" ] ||
    { echo "the packaged korvanta-cli does not say its version" >&2; exit 1; }
"$root/usr/bin/korvanta-cli" info samples/ali3329c.bin --hash >/dev/null
# The page as the build made it (tests/web/test_page.py tests that one).
cmp "$root/usr/share/korvanta/korvanta.html" build/native/web/web/korvanta.html
"${dpkg_root[@]}" -r korvanta-cli >/dev/null
if [ -e "$root/usr/bin/korvanta-cli" ] || [ -e "$root/usr/share/man/man1/korvanta-cli.1" ] ||
    [ -e "$root/usr/share/korvanta" ]; then
    echo "dpkg -r left the package's files behind" >&2
    exit 1
fi
echo "$(basename "$deb") installs, runs and is removed"

echo "== packaging: cpack -G ZIP (windows) =="
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)" >/dev/null
windows_build=build/windows
mkdir -p "$scratch/unzipped"
(cd "$windows_build" && cpack -G ZIP -B "$scratch/package" >/dev/null)
zips=("$scratch"/package/*.zip)
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
    echo "cpack made ${#zips[@]} zips" >&2
    exit 1
fi
(cd "$scratch/package" && sha256sum --quiet --strict -c "$(basename "${zips[0]}").sha256") ||
    { echo "$(basename "${zips[0]}").sha256 is missing or wrong" >&2; exit 1; }
python3 - "${zips[0]}" "$scratch/unzipped" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted(n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/"))
print("%s:" % sys.argv[1].rsplit("/", 1)[1])
for info in z.infolist():
    print("  %9d  %s" % (info.file_size, info.filename))
want = ["Korvanta.exe", "README.txt", "korvanta-cli.exe", "korvanta.html"]
if names != want:
    sys.exit("the zip holds %s, expected %s" % (names, want))
for n in z.namelist():
    if n.endswith((".exe", ".html")):
        with open("%s/%s" % (sys.argv[2], n.rsplit("/", 1)[1]), "wb") as f:
            f.write(z.read(n))
PY
# Both programs as shipped: 32-bit, system DLLs only (bcrypt.dll for SHA-256).
bash tests/wine/check-exe.sh i686-w64-mingw32-objdump "$scratch/unzipped/Korvanta.exe" i386 gui
bash tests/wine/check-exe.sh i686-w64-mingw32-objdump "$scratch/unzipped/korvanta-cli.exe" i386 console
# The same page as the Linux package's: one build of it, whatever the host.
cmp "$scratch/unzipped/korvanta.html" build/native/web/web/korvanta.html
