# shellcheck shell=bash
# Sourced by scripts/run.sh and scripts/run-local.sh: the application runs as the desktop's user,
# inside that user's session, with its session bus and keyring (where the saved sign-in lives).
# Only installing packages needs root, and install-deps.sh asks for it through sudo itself.
#
# as_desktop_user SCRIPT ARGS...: run as root from a user's sudo, installs what is missing as root,
# then runs SCRIPT again as that user (SUDO_USER) with the session's display and bus, and does not
# return. Run as root without sudo, it warns that the application will have no desktop session
# (a bus and keyring of its own: sign-in asks to create a keyring) and returns. Otherwise it
# returns at once.
as_desktop_user() {
  local script=$1
  shift
  [ "$(id -u)" -eq 0 ] || return 0
  local user=${SUDO_USER:-}
  if [ -z "$user" ] || [ "$user" = root ]; then
    echo "Note: running as root, outside a desktop user's session: the application gets no session" >&2
    echo "bus or keyring of the desktop. Run this script as the desktop user instead (it installs" >&2
    echo "packages through sudo)." >&2
    return 0
  fi
  bash "$(dirname "$script")/install-deps.sh"
  local runtime
  runtime=/run/user/$(id -u "$user")
  # What sudo keeps of the session (the display) and what it drops (the bus), passed on as set.
  local session=(XDG_RUNTIME_DIR="$runtime")
  [ -S "$runtime/bus" ] && session+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
  local name
  for name in DISPLAY WAYLAND_DISPLAY XAUTHORITY ORVANE_BUILD_DIR ORVANE_LOCAL_PORT; do
    [ -n "${!name:-}" ] && session+=("$name=${!name}")
  done
  echo "Building and starting as $user, in that user's desktop session."
  exec sudo -u "$user" -H env "${session[@]}" bash "$script" "$@"
}
