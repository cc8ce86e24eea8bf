# Sourced by every script that runs Windows programs under Wine (the test
# harness, scripts/run.sh, bench/run.sh): where Wine's programs are, and the
# environment that keeps Wine quiet (no debug output), fast (no Mono or Gecko
# installers) and able to spell non-ASCII names (an installed locale).
WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
