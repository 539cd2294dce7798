/*
 * Makes update packages and the signed feed that announces them, and serves both with at most one
 * chosen flaw. release() builds the package, feed() derives size, hash and signature from its
 * bytes, and serve() then spoils either the announcement or the download, so the two disagree in a
 * single known way. The signature covers the package, not the feed. Keys are rebuilt from fixed
 * seeds on each call, so signatures are repeatable.
 */
#include "support/FakeUpdates.h"

#include "access/OpenSsl.h"
#include "support/FakeService.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <memory>

namespace FakeUpdates {

namespace {
// Private seeds of the test keys. They sign test feeds only; the updater trusts them only
// when a test hands it testPublicKey().
const QByteArray testSeed =
    QByteArray::fromHex("116fd1937ecaf3f4b91385e5ec4f0831faf490bc2737ecd427a4253cb93d391e");
// Gives well-formed signatures that do not verify against testPublicKey().
const QByteArray strangerSeed =
    QByteArray::fromHex("5a0b6c1d2e3f405162738495a6b7c8d9eafb0c1d2e3f405162738495a6b7c8d9");

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)>;

// Ed25519 takes a raw seed of exactly 32 bytes. The returned pointer owns the key and frees it.
Key privateKey(const QByteArray &seed)
{
    return Key(ssl().EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                  reinterpret_cast<const unsigned char *>(seed.constData()),
                                                  size_t(seed.size())),
               ssl().EVP_PKEY_free);
}
} // namespace

QByteArray testPublicKey()
{
    const Key key = privateKey(testSeed);
    QByteArray raw(32, '\0');
    // In and out: the buffer size going in, the bytes written coming out.
    size_t length = size_t(raw.size());
    ssl().EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &length);
    return raw;
}

QByteArray sign(const QByteArray &bytes, bool otherKey)
{
    const Key key = privateKey(otherKey ? strangerSeed : testSeed);
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(ssl().EVP_MD_CTX_new(),
                                                                      ssl().EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the message is signed in one call,
    // not in pieces.
    ssl().EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    ssl().EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                         reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()));
    return signature;
}

Release release(const QString &version, int size)
{
    Release result;
    result.version = version;
    result.path = QStringLiteral("/updates/orvaneai/linux/orvane_%1_amd64.deb").arg(version);
    result.package = QByteArray(size, Qt::Uninitialized);
    // Repeatable filler: version "1.2.0" has length 5, so the bytes start 5, 12, 19. Only the
    // length of the version counts; "1.2.0" and "1.3.0" of equal size give identical packages.
    for (int i = 0; i < size; ++i)
        result.package[i] = char((i * 7 + version.size()) % 251);
    return result;
}

QJsonObject feed(const Release &release)
{
    return {{"version", release.version},
            {"path", release.path},
            {"size", double(release.package.size())},
            {"sha256", QString::fromLatin1(
                           QCryptographicHash::hash(release.package, QCryptographicHash::Sha256).toHex())},
            {"signature", QString::fromLatin1(sign(release.package).toBase64())},
            {"notes", release.notes}};
}

void serve(FakeService &service, const Release &release, Flaw flaw)
{
    QJsonObject announced = feed(release);
    QByteArray served = release.package;
    switch (flaw) {
    case Flaw::None:
        break;
    case Flaw::BadSignature:
        // Size and hash still match, so only the signature check can refuse this one.
        announced.insert("signature", QString::fromLatin1(sign(release.package, true).toBase64()));
        break;
    case Flaw::LargerThanAnnounced:
        served.append(QByteArray(4096, 'X'));
        break;
    case Flaw::Truncated:
        // The reply is complete in itself but 1000 bytes shorter than announced, unlike BrokenOff.
        // The package must be larger than that.
        served.chop(1000);
        break;
    case Flaw::WrongHash:
        // Changes one byte in the middle and keeps the size, so a size check alone does not
        // notice. The package must not be empty.
        served[served.size() / 2] = char(served.at(served.size() / 2) ^ 0x5a);
        break;
    case Flaw::Missing:
    case Flaw::BrokenOff:
        break;
    }
    serveFeed(service, QJsonDocument(announced).toJson());
    // Passes the first third of the bytes together with the full size.
    if (flaw == Flaw::BrokenOff)
        service.serve(release.path,
                      FakeService::HttpReply::cut(served.left(served.size() / 3), served.size()));
    else if (flaw != Flaw::Missing)
        service.serve(release.path, FakeService::HttpReply::bytes(served));
}

// Takes raw bytes, so a test can also serve a feed that is not valid JSON.
void serveFeed(FakeService &service, const QByteArray &bytes)
{
    service.serve(QStringLiteral("/updates/orvaneai/linux/latest.json"),
                  FakeService::HttpReply::bytes(bytes, 200, "application/json"));
}

} // namespace FakeUpdates
