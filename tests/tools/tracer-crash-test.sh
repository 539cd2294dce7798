#!/usr/bin/env bash
# Feeds scripts/only-tracer-crashes.sh ctest logs in ctest's own layout: it must succeed only
# when every failed test failed because the leak checker's tracer crashed, and never for a test
# failure, a sanitizer finding or a leak, alone or beside a tracer crash.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/only-tracer-crashes.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# section NAME OUTPUT-LINES...: one test's section of LastTest.log.
section() {
  local name=$1
  shift
  printf '1/3 Testing: %s\n1/3 Test: %s\nCommand: "/b/tests/x"\nDirectory: /b/tests\n' "$name" "$name"
  printf '"%s" start time: Dec 13 00:22 UTC\nOutput:\n----------------------------------------------------------\n' "$name"
  printf '%s\n' "$@"
  printf '<end of output>\nTest time =   1.00 sec\n----------------------------------------------------------\nTest Failed.\n'
  printf '"%s" end time: Dec 13 00:22 UTC\n\n' "$name"
}

tracer=("PASS   : T::a()" "Totals: 1 passed, 0 failed, 0 skipped" "Tracer caught signal 11: addr=0x0 pc=0x7f sp=0x7f"
        "==123==LeakSanitizer has encountered a fatal error.")
failed=("FAIL!  : T::b() Compared values are not the same" "Totals: 0 passed, 1 failed, 0 skipped")
asan=("==9==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020")
leak=("==9==ERROR: LeakSanitizer: detected memory leaks")
passed=("PASS   : T::c()" "Totals: 1 passed, 0 failed, 0 skipped")

# expect CASE STATUS FAILED-NAMES: runs the script on $work/log and the named failed tests.
expect() {
  local case=$1 status=$2 actual
  shift 2
  : >"$work/failed"
  local n=1
  for name in "$@"; do printf '%d:%s\n' "$n" "$name" >>"$work/failed"; n=$((n + 1)); done
  bash "$script" "$work/log" "$work/failed" 2>/dev/null
  actual=$?
  if { [ "$status" = 0 ] && [ "$actual" -ne 0 ]; } || { [ "$status" != 0 ] && [ "$actual" -eq 0 ]; }; then
    echo "FAIL: $case: exit status $actual, expected $status"
    failures=$((failures + 1))
  else
    echo "ok: $case"
  fi
}

{ section store/tst_a "${tracer[@]}"; section store/tst_b "${passed[@]}"; } >"$work/log"
expect "one tracer crash" 0 store/tst_a

{ section store/tst_a "${tracer[@]}"; section ui/tst_c "${tracer[@]}"; } >"$work/log"
expect "two tracer crashes" 0 store/tst_a ui/tst_c

{ section store/tst_a "${failed[@]}" "${tracer[@]}"; } >"$work/log"
expect "a failed check before the crash" 1 store/tst_a

{ section store/tst_a "${asan[@]}" "${tracer[@]}"; } >"$work/log"
expect "a sanitizer finding" 1 store/tst_a

{ section store/tst_a "${leak[@]}"; } >"$work/log"
expect "a leak" 1 store/tst_a

{ section store/tst_a "${tracer[@]}"; section store/tst_b "${failed[@]}"; } >"$work/log"
expect "a crash beside a failed test" 1 store/tst_a store/tst_b

# A name that is a prefix of another must not borrow the other's section.
{ section store/tst_ab "${tracer[@]}"; section store/tst_a "Segmentation fault"; } >"$work/log"
expect "a name that prefixes another" 1 store/tst_a

{ section store/tst_a "${tracer[@]}"; } >"$work/log"
expect "no failed test named" 1
rm -f "$work/log"
expect "no log" 1 store/tst_a

[ "$failures" -eq 0 ]
