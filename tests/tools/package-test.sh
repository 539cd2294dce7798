#!/usr/bin/env bash
# Packages the application of a configured and built folder with CPack (stripped, into a
# scratch folder) and checks the result with scripts/check-package.sh: declared dependencies,
# the executable under the install prefix, the icons, and the validators of the desktop entry
# and the AppStream metadata on the packaged files.
#
#   package-test.sh <source folder> <build folder> <install prefix>
set -euo pipefail
source=$1
build=$2
prefix=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
packages=("$work"/orvane_*_amd64.deb)
if [ ! -f "${packages[0]}" ]; then
  echo "package-test: CPack wrote no orvane_<version>_amd64.deb" >&2
  cat "$work/cpack.log" >&2
  exit 1
fi
dpkg-deb --info "${packages[0]}"
bash "$source/scripts/check-package.sh" "${packages[0]}" "$prefix"
