#!/usr/bin/env bash
# Checks, without running it, that a build's word scan has its vector path:
# the compiled ScanGroupsVector compares four words per instruction (SSE2's
# pcmpeqd on xmm registers). For the shipped 32-bit program, which this host
# may not be able to start.
# Usage: check_scan_vector.sh OBJDUMP FILE... (word_search's object, or the core's library)
set -euo pipefail
objdump=$1
shift
object=$*

body=$("$objdump" -d --no-show-raw-insn -C "$@" |
       awk '/^[0-9a-f]+ <.*ScanGroupsVector/ {on = 1; next} /^[0-9a-f]+ </ {on = 0} on')
if [ -z "$body" ]; then
    echo "FAIL: $object has no ScanGroupsVector: the build scans word by word only"
    exit 1
fi
compares=$(printf '%s\n' "$body" | grep -cE 'pcmpeqd[^%]*%xmm|pcmpeqd.*xmm' || true)
if [ "$compares" -lt 1 ]; then
    echo "FAIL: ScanGroupsVector in $object holds no SSE2 compare of four words (pcmpeqd)"
    exit 1
fi
echo "ok: ScanGroupsVector compares words four at a time ($compares pcmpeqd)"
