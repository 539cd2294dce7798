#!/usr/bin/env bash
# Start to first paint of the client beside a bare Qt Widgets window, on a private Xvfb display
# inside one private session bus (a desktop always has a bus; without one every start would
# launch its own). Build first (scripts/build.sh). Arguments go to bench_startup: [client]
# [bare window] [rounds]. For figures, use a Release build and pin the run to two cores:
#   ORVANE_BUILD_DIR=build-release taskset -c 2,3 bash bench/first-paint.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
case $build in /*) ;; *) build=$here/$build ;; esac
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
client=${1:-$build/src/orvane}
bare=${2:-$build/bench/bare_window}
DISPLAY=$display dbus-run-session -- "$build/bench/bench_startup" "$client" "$bare" "${3:-5}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
