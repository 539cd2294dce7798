#pragma once
// The public half of the project's Ed25519 release key. Every package the updater installs
// must carry a signature by its private half over the package's bytes; the private half never
// enters this repository (DEVELOPERS.md says how a release is signed).

#include <QByteArray>

namespace ReleaseKey {

// The 32 raw bytes of the public key.
QByteArray publicKey();

} // namespace ReleaseKey
