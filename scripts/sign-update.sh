#!/usr/bin/env bash
# Signs a release package with the project's Ed25519 release key and prints the update feed that
# announces it, to be published as "/updates/orvaneai/linux/latest.json" next to the package in
# "/updates/orvaneai/linux/". The private key never enters the repository (see DEVELOPERS.md).
#
#   bash scripts/sign-update.sh <release-key.pem> <orvane_X.Y.Z_amd64.deb> [release-notes.txt]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <release-key.pem> <package.deb> [release-notes.txt]" >&2
  exit 2
fi
key=$1
package=$2
notes=${3:-}
version=$(dpkg-deb -f "$package" Version)
signature=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$package" | base64 -w0)
python3 - "$package" "$version" "$signature" "$notes" <<'PY'
import hashlib, json, os, sys
package, version, signature, notes = sys.argv[1:5]
with open(package, "rb") as f:
    data = f.read()
print(json.dumps({
    "version": version,
    "path": "/updates/orvaneai/linux/" + os.path.basename(package),
    "size": len(data),
    "sha256": hashlib.sha256(data).hexdigest(),
    "signature": signature,
    "notes": open(notes, encoding="utf-8").read() if notes else "",
}, ensure_ascii=False, indent=2))
PY
