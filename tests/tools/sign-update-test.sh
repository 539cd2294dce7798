#!/usr/bin/env bash
# Runs scripts/sign-update.sh on a small package with a throw-away Ed25519 key and checks the feed
# it prints: the version read from the package, the path under "/updates/orvaneai/linux/", the
# size and SHA-256 of the bytes, the notes, and a signature that the key's public half accepts
# over the package (and refuses over a changed one), as the updater checks it.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/sign-update.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
openssl pkey -in "$work/key.pem" -pubout -out "$work/public.pem"
mkdir -p "$work/root/DEBIAN" "$work/root/usr/bin"
printf '#!/bin/sh\necho 2.5.1\n' >"$work/root/usr/bin/orvane"
chmod 755 "$work/root/usr/bin/orvane"
cat >"$work/root/DEBIAN/control" <<'CONTROL'
Package: orvane
Version: 2.5.1
Architecture: amd64
Maintainer: Test <test@example.org>
Description: test package
CONTROL
dpkg-deb --root-owner-group -b "$work/root" "$work/orvane_2.5.1_amd64.deb" >/dev/null
printf '本次更新：\n· 修复 "引号" 与 \\ 反斜杠\n' >"$work/notes.txt"

bash "$script" "$work/key.pem" "$work/orvane_2.5.1_amd64.deb" "$work/notes.txt" >"$work/latest.json"

python3 - "$work" <<'PY'
import base64, hashlib, json, os, sys
work = sys.argv[1]
package = os.path.join(work, "orvane_2.5.1_amd64.deb")
feed = json.load(open(os.path.join(work, "latest.json"), encoding="utf-8"))
data = open(package, "rb").read()
problems = []
def expect(key, value):
    if feed.get(key) != value:
        problems.append(f"{key}: {feed.get(key)!r}, expected {value!r}")
expect("version", "2.5.1")
expect("path", "/updates/orvaneai/linux/orvane_2.5.1_amd64.deb")
expect("size", len(data))
expect("sha256", hashlib.sha256(data).hexdigest())
expect("notes", open(os.path.join(work, "notes.txt"), encoding="utf-8").read())
signature = base64.b64decode(feed.get("signature", ""), validate=True)
if len(signature) != 64:
    problems.append(f"signature of {len(signature)} bytes, expected 64")
open(os.path.join(work, "signature.bin"), "wb").write(signature)
tampered = bytearray(data)
tampered[len(tampered) // 2] ^= 1
open(os.path.join(work, "tampered.deb"), "wb").write(bytes(tampered))
for problem in problems:
    print("sign-update-test:", problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

verify() {
  openssl pkeyutl -verify -pubin -inkey "$work/public.pem" -rawin -in "$1" -sigfile "$work/signature.bin" >/dev/null 2>&1
}
verify "$work/orvane_2.5.1_amd64.deb" || { echo "sign-update-test: the signature does not verify" >&2; exit 1; }
if verify "$work/tampered.deb"; then
  echo "sign-update-test: the signature verifies a changed package" >&2
  exit 1
fi
echo "sign-update-test: feed and signature are sound"
