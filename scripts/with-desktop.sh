#!/usr/bin/env bash
# Runs a command on a desktop of its own: a private X server (Xvfb, on a display number it picks
# itself, so tests running side by side never share one) with a window manager (openbox) that
# activates, focuses and stacks windows as a user's desktop does, and the accessibility bus on the
# session bus, so Qt's xcb platform tells screen readers what happens
# (QT_LINUX_ACCESSIBILITY_ALWAYS_ON). The command runs with DISPLAY and QT_QPA_PLATFORM=xcb set.
# Every server is stopped when it ends, and its exit status is returned. Each run has a session bus, keyring and home folder of its own
# (scripts/with-keyring.sh), and the accessibility bus's socket lies in a runtime folder of its
# own: desktops started side by side share nothing. The rest of the environment passes through
# to the command (a test's QT_XCB_GL_INTEGRATION=none, its sanitizer options).
set -euo pipefail
if [ -z "${ORVANE_DESKTOP_INNER:-}" ]; then
  here=$(cd "$(dirname "$0")" && pwd)
  runtime=$(mktemp -d /tmp/orvane-runtime.XXXXXX)
  status=0
  env -u ORVANE_KEYRING_INNER -u DBUS_SESSION_BUS_ADDRESS ORVANE_DESKTOP_INNER=1 XDG_RUNTIME_DIR="$runtime" \
    bash "$here/with-keyring.sh" bash "$here/with-desktop.sh" "$@" || status=$?
  # Where the desktop portal is installed, a program that asks it anything has the session bus
  # start the document portal too, which mounts its file system at doc/ in the runtime folder and
  # unmounts it only as it exits, after the bus has gone: detached here first, or the folder
  # could not be removed and a command that succeeded would be reported as failed.
  if [ -d "$runtime/doc" ]; then
    fusermount3 -u -z "$runtime/doc" 2>/dev/null || fusermount -u -z "$runtime/doc" 2>/dev/null || true
  fi
  rm -rf "$runtime"
  exit $status
fi
# Generous: on a machine loaded far beyond its cores a server can take many seconds to come up.
limit=${ORVANE_DESKTOP_WAIT:-180}
work=$(mktemp -d /tmp/orvane-desktop.XXXXXX)
xvfb_pid=
wm_pid=
finish() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
# Polls `check` every tenth of a second until it succeeds; fails after the limit or when the
# process `pid` has gone.
wait_for() {
  local what=$1 pid=$2 check=$3
  local tries=$((limit * 10))
  for _ in $(seq "$tries"); do
    if eval "$check"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "with-desktop: $what ended before it was ready" >&2
      cat "$work"/*.log >&2 || true
      return 1
    fi
    sleep 0.1
  done
  echo "with-desktop: $what not ready after ${limit}s" >&2
  return 1
}

# The server writes its display number to the descriptor once it accepts connections.
exec {numberfd}>"$work/display"
Xvfb -displayfd "$numberfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {numberfd}>&-
wait_for Xvfb "$xvfb_pid" '[ -n "$(tr -d "[:space:]" <"$work/display")" ]'
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# openbox with its own defaults (no user configuration), ready once it has claimed the screen
# and named itself on the root window, as the window manager hints specify.
mkdir -p "$work/config"
XDG_CONFIG_HOME="$work/config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wait_for openbox "$wm_pid" 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'

# The accessibility bus, started on the session bus before the command, so Qt's bridge finds it
# at once, connects and counts accessibility as active. It ends with the session bus.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null

export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
status=0
"$@" || status=$?
exit $status
