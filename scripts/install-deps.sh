#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs to build, run and test.
# Only what is missing is installed; the package lists are refreshed at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev qt6-svg-dev
  qt6-pdf-dev qt6-webengine-dev qt6-image-formats-plugins qt6-tools-dev
  libqt6svg6 libqt6sql6-sqlite
  qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev libqrencode-dev libgl-dev libzbar-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libmd4c-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools openbox x11-utils xdotool at-spi2-core libxcb1-dev
  fonts-noto-cjk openssl qt6-translations-l10n qt6-xdgdesktopportal-platformtheme desktop-file-utils
  appstream dpkg-dev file binutils clang-tidy-16
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  echo "Installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
