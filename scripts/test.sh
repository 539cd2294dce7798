#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless with its own keyring.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/check-layers.sh"
bash "$here/scripts/build.sh"
build=${ORVANE_BUILD_DIR:-$here/build}
export QT_QPA_PLATFORM=offscreen
cd "$build"
bash "$here/scripts/with-keyring.sh" ctest --output-on-failure --parallel "$(nproc)" "$@"
