#!/usr/bin/env bash
# Installs the Debian packages the build, the run and the tests need; packages
# already present are left alone, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
    cmake g++ clang clang-format clang-tidy libclang-rt-14-dev googletest libbenchmark-dev python3
    black flake8 shellcheck
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 mingw-w64-tools
    wine wine32:i386 wine64 fonts-wine fonts-liberation2 xvfb imagemagick librsvg2-bin
    time strace
    libssl-dev groff-base man-db dpkg-dev
    emscripten chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
