#!/usr/bin/env bash
# Runs the start-up benchmark on a private Xvfb display: time from process start to the first
# painted window. Build first (scripts/build.sh). Extra arguments go to bench_startup.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display "$build/bench/bench_startup" "$build/src/orvane" "$@"
