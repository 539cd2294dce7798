#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application. Without arguments it opens
# the offline preview (--demo); pass --signed-out to start signed out, or any other arguments
# to hand them to the application.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh"
build=${ORVANE_BUILD_DIR:-$here/build}
args=("$@")
if [ ${#args[@]} -eq 0 ]; then args=(--demo); fi
if [ "${args[0]}" = "--signed-out" ]; then args=("${args[@]:1}"); fi
exec "$build/src/orvane" "${args[@]}"
