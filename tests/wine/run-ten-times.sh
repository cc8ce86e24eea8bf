#!/usr/bin/env bash
# Runs the whole Windows test suite several times in a row (ten by default),
# each round as the test command runs it (its own Xvfb and Wine server,
# ctest -j), and says which tests failed in which round. It hunts for flaky
# tests, so it is not part of scripts/test.sh. Wine's logs of any test program
# that failed in a way its output does not explain are kept beside the round's log.
#
# Usage: tests/wine/run-ten-times.sh [ROUNDS [PRESET]]
#   PRESET windows-x64 (default) or windows-tests; logs go to build/PRESET/repeat-logs/.
set -euo pipefail
cd "$(dirname "$0")/../.."

rounds=${1:-10}
preset=${2:-windows-x64}
build="build/$preset"
jobs=$(nproc)

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs" >/dev/null

logs="$build/repeat-logs"
rm -rf "$logs"
mkdir -p "$logs"
passed=0
: >"$logs/failed-tests"
for round in $(seq "$rounds"); do
    log="$logs/round-$round.log"
    start=$(date +%s)
    if bash tests/wine/run-under-wine.sh "$build" ctest --preset "$preset" -j "$jobs" >"$log" 2>&1; then
        passed=$((passed + 1))
        result=passed
    else
        result=FAILED
    fi
    # Wine's logs of programs whose failures their output does not explain, per round.
    if [ -s "$build/wine-logs/summary.txt" ]; then
        cp -r "$build/wine-logs" "$logs/round-$round-wine-logs"
    fi
    # ctest lists failures as "<tab> 12 - gui.Name (Failed)".
    failed=$(sed -n 's/^[[:space:]]*[0-9]\+ - \([^ ]*\) (.*)$/\1/p' "$log")
    [ -z "$failed" ] || printf '%s\n' "$failed" >>"$logs/failed-tests"
    # Programs started once more after Wine died on their way out (run-test-program.py).
    again=$(grep -c "started once more" "$log" || true)
    echo "round $round/$rounds: $result in $(( $(date +%s) - start )) s;" \
         "$(grep -E 'tests passed, ' "$log" | tail -n1)${failed:+; failed: ${failed//$'\n'/ }}" \
         "; started once more: $again"
done

echo "$passed of $rounds rounds passed"
if [ "$passed" -ne "$rounds" ]; then
    echo "tests that failed, with the number of rounds they failed in:"
    grep . "$logs/failed-tests" | sort | uniq -c | sort -rn || true
    echo "logs: $logs/"
    exit 1
fi
