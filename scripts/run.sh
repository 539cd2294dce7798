#!/usr/bin/env bash
# Installs what is missing, builds the application alone (an optimised build in ./build, no
# tests or benchmarks), and starts it. Without arguments it opens the offline preview (--demo);
# pass --signed-out to start signed out, or any other arguments to hand them to the application.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Built and run as the desktop user (scripts/desktop-user.sh says how a sudo run hands over).
source "$here/scripts/desktop-user.sh"
as_desktop_user "$here/scripts/$(basename "$0")" "$@"
bash "$here/scripts/install-deps.sh"
ORVANE_TARGET=orvane bash "$here/scripts/build.sh"
build=${ORVANE_BUILD_DIR:-$here/build}
args=("$@")
if [ ${#args[@]} -eq 0 ]; then
  args=(--demo)
  echo "Starting Orvane: the offline preview with sample data ($build/src/orvane --demo)."
elif [ "${args[0]}" = "--signed-out" ]; then
  args=("${args[@]:1}")
  echo "Starting Orvane signed out ($build/src/orvane)."
else
  echo "Starting Orvane ($build/src/orvane ${args[*]})."
fi
exec "$build/src/orvane" "${args[@]}"
