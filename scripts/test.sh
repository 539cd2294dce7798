#!/usr/bin/env bash
# Installs what is missing, checks the include rules, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer in its own folder (./build-asan, or $ORVANE_TEST_BUILD_DIR) and runs
# every test headless with its own keyring and leak detection on; scripts/lsan.supp lists the
# library leaks it ignores. The first finding stops the test that made it. ORVANE_SANITIZE=0
# builds and runs the suite without the sanitizers in ./build instead.
# ORVANE_LOADED=1 runs the suite the way a busy CI machine would: pinned to two cores
# (ORVANE_LOADED_CORES, default 0,1) while busy loops compete for them (ORVANE_LOADED_BUSY of
# them, default 2).
# Extra arguments go to ctest (e.g. -R store).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/check-layers.sh"
if [ "${ORVANE_SANITIZE:-1}" = 1 ]; then
  build=${ORVANE_TEST_BUILD_DIR:-$here/build-asan}
  ORVANE_BUILD_DIR="$build" bash "$here/scripts/build.sh" -DORVANE_SANITIZE=ON
else
  build=${ORVANE_BUILD_DIR:-$here/build}
  bash "$here/scripts/build.sh"
fi
# clang-tidy on the sources this branch changes against main (.clang-tidy names the checks).
bash "$here/scripts/tidy.sh" "$build"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:strict_string_checks=1
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd "$build"
pin=()
jobs=${ORVANE_JOBS:-$(nproc)}
if [ "${ORVANE_LOADED:-0}" = 1 ]; then
  cores=${ORVANE_LOADED_CORES:-0,1}
  loops=${ORVANE_LOADED_BUSY:-2}
  busy=()
  for _ in $(seq "$loops"); do
    taskset -c "$cores" bash -c 'while :; do :; done' &
    busy+=($!)
  done
  trap 'kill "${busy[@]}" 2>/dev/null' EXIT
  pin=(taskset -c "$cores")
  jobs=2
  echo "Running the suite on cores $cores beside $loops busy loops."
fi
# Every test has its own time limit (tests/CMakeLists.txt); --timeout covers any without one, so a
# hang fails the run instead of stalling it.
suite() {
  "${pin[@]}" bash "$here/scripts/with-keyring.sh" ctest --output-on-failure --timeout 600 --parallel "$jobs" "$@"
}
suite "$@" && exit 0
# The leak checker stops every thread of a test process through a tracer of its own at exit, and
# that tracer now and then crashes by itself ("Tracer caught signal 11"), a known fault of the
# sanitizer runtime that says nothing about the test. When each failed test failed only that way,
# the failed tests run once more; any other failure fails the run as it stands.
bash "$here/scripts/only-tracer-crashes.sh" Testing/Temporary/LastTest.log Testing/Temporary/LastTestsFailed.log || exit 1
echo "Only the leak checker's tracer crashed; running the failed tests once more."
suite "$@" --rerun-failed
