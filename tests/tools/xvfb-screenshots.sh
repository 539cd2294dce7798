#!/usr/bin/env bash
# Starts the application on a private Xvfb display in a fresh home folder and saves real-window
# screenshots: the consent form at first start, then (after Return saves the choice) the login
# view. Usage: tests/tools/xvfb-screenshots.sh [BUILD_DIR] [OUT_DIR]   (needs xdotool)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
out=${2:-/tmp}
display=:$((90 + RANDOM % 400))
home=$(mktemp -d)
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data "$build/src/orvane" "${@:3}" &
app=$!
window=$(xdotool search --sync --name "岚驿 AI" | head -1)
sleep 1
"$build/tests/orvane_screenshot" "$out/orvane-x-consent.png"
xdotool windowfocus --sync "$window" key Return
sleep 1
"$build/tests/orvane_screenshot" "$out/orvane-x-login.png"
echo "$out/orvane-x-consent.png $out/orvane-x-login.png"
