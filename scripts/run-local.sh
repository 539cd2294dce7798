#!/usr/bin/env bash
# Runs the application against the local test service (tests/tools/orvane_fake_service), from a
# fresh Debian 12 machine: installs what is missing, builds only the application and the test
# service, in ./build-local (or $ORVANE_BUILD_DIR) for the origin http://127.0.0.1:8787, starts
# the service, then the application. The service logs every request and command on standard
# error and stops when the application exits. Arguments go to the application.
# ORVANE_LOCAL_PORT moves both to another port.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Built and run as the desktop user (scripts/desktop-user.sh says how a sudo run hands over).
source "$here/scripts/desktop-user.sh"
as_desktop_user "$here/scripts/$(basename "$0")" "$@"
build=${ORVANE_BUILD_DIR:-$here/build-local}
port=${ORVANE_LOCAL_PORT:-8787}
origin=http://127.0.0.1:$port

bash "$here/scripts/install-deps.sh"
# Two targets of the whole build: the application, built for the test service's origin, and the
# service itself (the test support library it is made of comes with it).
ORVANE_BUILD_DIR="$build" ORVANE_TARGET=orvane bash "$here/scripts/build.sh" -DORVANE_ORIGIN="$origin"
ORVANE_BUILD_DIR="$build" ORVANE_TARGET=orvane_fake_service bash "$here/scripts/build.sh"

# The service prints its address on standard output once it listens.
ready=$(mktemp)
"$build/tests/orvane_fake_service" "$port" >"$ready" &
service=$!
stop() {
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  rm -f "$ready"
}
trap stop EXIT
until grep -qF "$origin" "$ready"; do
  if ! kill -0 "$service" 2>/dev/null; then
    echo "run-local: the test service did not start (is port $port in use?)" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Test service at $origin (account u, password p, PIN 0123 on both computers)."
echo "Starting Orvane against it ($build/src/orvane $*)."
"$build/src/orvane" "$@"
