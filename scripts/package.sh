#!/usr/bin/env bash
# Builds the Debian package of the client: an optimised build of the application alone in
# ./build-package (or $ORVANE_PACKAGE_DIR) for the install prefix /usr, packed by CPack into
# build-package/orvane_<version>_amd64.deb and checked by scripts/check-package.sh. Extra
# arguments go to cmake (e.g. -DORVANE_ORIGIN=…). Install it with
#   apt install ./build-package/orvane_<version>_amd64.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_PACKAGE_DIR:-$here/build-package}
prefix=/usr
bash "$here/scripts/install-deps.sh"
ORVANE_BUILD_DIR="$build" ORVANE_TARGET=orvane bash "$here/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF "$@"
rm -f "$build"/orvane_*_amd64.deb
(cd "$build" && cpack --config CPackConfig.cmake)
package=$(ls "$build"/orvane_*_amd64.deb)
bash "$here/scripts/check-package.sh" "$package" "$prefix"
echo "Package: $package"
