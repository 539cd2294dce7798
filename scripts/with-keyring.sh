#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring, so keychain
# code talks to a real Secret Service without touching the user's own keyring.
set -euo pipefail
if [ -z "${ORVANE_KEYRING_INNER:-}" ]; then
  exec env ORVANE_KEYRING_INNER=1 dbus-run-session -- "$0" "$@"
fi
export HOME=$(mktemp -d /tmp/orvane-home.XXXXXX)
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
eval "$(printf '%s' orvane-test-keyring | gnome-keyring-daemon --unlock --daemonize --components=secrets)"
export GNOME_KEYRING_CONTROL
status=0
"$@" || status=$?
rm -rf "$HOME"
exit $status
