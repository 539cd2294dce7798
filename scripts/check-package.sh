#!/usr/bin/env bash
# Checks a built Debian package of the client: its control fields and declared dependencies,
# that it holds the executable under the prefix it was built for (the updater starts only
# there), the web preview plugin where the executable finds it, the icons, and that its
# desktop entry and AppStream metadata pass their validators.
#
#   bash scripts/check-package.sh <orvane_X.Y.Z_amd64.deb> <install prefix, e.g. /usr>
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <package.deb> <install-prefix>" >&2
  exit 2
fi
package=$1
prefix=${2%/}
failures=0
fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}

field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = orvane ] || fail "Package is '$(field Package)', not orvane"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)', not amd64"
version=$(field Version)
[ "$(basename "$package")" = "orvane_${version}_amd64.deb" ] ||
  fail "file name $(basename "$package") does not match version $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# Every library the executable links and every program it starts must be declared.
depends=$(field Depends | tr ',' '\n' | sed -e 's/^ *//' -e 's/ *(.*//' -e 's/ *|.*//')
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6websockets6 \
  libqt6svg6 libqt6dbus6 libqt6pdf6 libqt6webenginecore6-bin libqt6keychain1 libqcoro6core0 \
  libqrencode4 libssl3 qt6-translations-l10n pkexec; do
  grep -qx "$needed" <<<"$depends" || fail "Depends does not name $needed"
done

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$package" "$tree"
root=$tree$prefix
[ -x "$root/bin/orvane" ] || fail "no executable $prefix/bin/orvane"
# The preview's plugins (the web page engine, the PDF view), where the executable looks for them:
# the folder named in the executable relative to its own (the package's LIBDIR/orvane), each
# holding a Qt plugin of its interface.
for plugin_and_iid in liborvane_webpreview.so:top.plevo.orvane.WebPageEngine \
  liborvane_pdfpreview.so:top.plevo.orvane.PdfPageEngine; do
  name=${plugin_and_iid%%:*}
  iid=${plugin_and_iid#*:}
  plugin=$(find "$root/lib" -name "$name" 2>/dev/null | head -n 1)
  if [ -z "$plugin" ]; then
    fail "no preview plugin $name under $prefix/lib"
  else
    relative=$(realpath --relative-to="$root/bin" "$(dirname "$plugin")")
    grep -aqF "$relative/" "$root/bin/orvane" || fail "the executable does not look for its plugin in $relative"
    grep -aqF "$iid" "$plugin" || fail "$plugin is not the plugin of $iid"
  fi
done
files=$(dpkg-deb -c "$package" | awk '{print $NF}' | sed 's|^\./|/|')
outside=$(grep -v -e "^$prefix/" -e '^/$' <<<"$files" | grep -vx -e "${prefix%/*}/" || true)
[ -z "$outside" ] || fail "files outside $prefix: $outside"
for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256 512x512; do
  [ -f "$root/share/icons/hicolor/$size/apps/top.plevo.orvane.png" ] || fail "no $size icon"
done
[ -f "$root/share/icons/hicolor/scalable/apps/top.plevo.orvane.svg" ] || fail "no scalable icon"

desktop=$root/share/applications/top.plevo.orvane.desktop
metainfo=$root/share/metainfo/top.plevo.orvane.metainfo.xml
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refused the desktop entry"
else
  fail "no desktop entry"
fi
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli refused the metainfo"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo names no release $version"
else
  fail "no AppStream metainfo"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-package: $package: $failures problem(s)" >&2
  exit 1
fi
echo "check-package: $package is sound (version $version, prefix $prefix)"
