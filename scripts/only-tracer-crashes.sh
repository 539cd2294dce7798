#!/usr/bin/env bash
# Succeeds when every test named in ctest's list of failed tests (LastTestsFailed.log, lines
# "N:name") failed only because the leak checker's own tracer crashed: its output in LastTest.log
# holds "LeakSanitizer has encountered a fatal error" and no test failure, sanitizer finding or
# leak report. Fails otherwise, and when either file is missing or names no failed test.
set -euo pipefail
log=$1
failed=$2
[ -f "$log" ] && [ -f "$failed" ] || exit 1
names=$(cut -d: -f2- "$failed")
[ -n "$names" ] || exit 1
while IFS= read -r name; do
  awk -v name="$name" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { inside = (substr($0, index($0, "Test: ") + 6) == name); next }
    !inside { next }
    /LeakSanitizer has encountered a fatal error/ { tracer = 1 }
    /^FAIL!|ERROR: AddressSanitizer|runtime error:|detected memory leaks/ { other = 1 }
    END { exit !(tracer && !other) }
  ' "$log" || { echo "$name failed for a reason of its own" >&2; exit 1; }
done <<< "$names"
