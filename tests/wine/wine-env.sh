# shellcheck shell=bash
# Sourced by every script that runs Windows programs under Wine (the test
# harness, scripts/run.sh, bench/run.sh): where Wine's programs are, and the
# environment that keeps Wine quiet (no debug output), fast (no Mono or Gecko
# installers) and able to spell non-ASCII names (an installed locale).
# shellcheck disable=SC2034  # read by the scripts that source this one
WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
WINESERVER=/usr/lib/wine/wineserver64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8

# Debian's Wine is built without its preloader, which on other builds reserves
# the addresses Windows fixes before anything else is mapped. Here the kernel
# puts the loader's heap (wine64 sits at 0x7d000000) at a random place in the
# gigabyte above it; about one start in 6,000 the heap covers the page Windows
# keeps at 0x7ffe0000, and Wine gives up with "failed to map the shared user
# data" (an "err" message, which WINEDEBUG=-all silences) and status 1 before
# the program runs. Without randomization the heap starts right after the
# loader, 48 MiB below that page, every time: every Wine process is started so.
fixed_layout() {
    setarch "$(uname -m)" --addr-no-randomize "$@"
}
