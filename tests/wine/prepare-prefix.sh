#!/usr/bin/env bash
# Makes the Wine prefix $WINEPREFIX once: a virtual desktop stands in for a
# missing window manager (otherwise each closing window costs two seconds), and
# a crash ends the process at once instead of waiting in a dialog. Puts Wine's
# own fonts into the prefix (also into one made before), so the caption buttons
# get their Marlett glyphs and "MS Sans Serif" and "MS Shell Dlg" resolve to
# fonts with the Windows metrics instead of a Linux fallback. Leaves no Wine
# server running.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix folder}"
# shellcheck source=wine-env.sh
source "$(dirname "$0")/wine-env.sh"
wine_fonts=/usr/share/wine/fonts

if [ ! -f "$WINEPREFIX/.korvanta-ready" ]; then
    rm -rf "$WINEPREFIX"
    fixed_layout "$WINE64" wineboot -i >/dev/null 2>&1 || true
    fixed_layout "$WINE64" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    fixed_layout "$WINE64" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
    fixed_layout "$WINE64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    "$WINESERVER" -w
    touch "$WINEPREFIX/.korvanta-ready"
fi

# Debian's Wine does not look in its own font folder (fonts-wine); the prefix's
# Fonts folder is always searched.
prefix_fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ ! -f "$prefix_fonts/marlett.ttf" ]; then
    if [ ! -f "$wine_fonts/marlett.ttf" ]; then
        echo "prepare-prefix: $wine_fonts/marlett.ttf is missing; install fonts-wine" >&2
        exit 1
    fi
    mkdir -p "$prefix_fonts"
    cp "$wine_fonts"/* "$prefix_fonts/"
fi
