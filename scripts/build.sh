#!/usr/bin/env bash
# Configures and builds the project in ./build (or $ORVANE_BUILD_DIR). Extra arguments go to cmake.
# ORVANE_JOBS sets the parallel jobs (default: every core); ORVANE_TARGET builds one target only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# A compiler cache, where one is installed, makes rebuilds in other checkouts cheap.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" "${launcher[@]}" "$@"
elif [ $# -gt 0 ]; then
  cmake -S "$here" -B "$build" "$@"
fi
# Ninja's automoc step only re-runs when a header it already knew changed; a header added since
# the last build (sources are globbed) would miss its moc. Dropping the stamps makes automoc
# re-scan, which regenerates only what changed.
find "$build" -path '*_autogen/timestamp' -delete 2>/dev/null || true
target=()
[ -n "${ORVANE_TARGET:-}" ] && target=(--target "$ORVANE_TARGET")
cmake --build "$build" --parallel "${ORVANE_JOBS:-$(nproc)}" "${target[@]}"
