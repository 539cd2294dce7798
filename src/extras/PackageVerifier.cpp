/*
 * Maps a package into memory once and runs the size, hash and signature checks over that same
 * mapping, stopping at the first that fails. The background variant runs the same function on a
 * pool thread and carries its exception back to the awaiting coroutine.
 */
#include "extras/PackageVerifier.h"

#include "access/OpenSsl.h"
#include "extras/UpdateFeed.h"
#include "model/RelayError.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QtConcurrent>
#include <memory>

namespace {
const QString msgSize = QStringLiteral("安装包大小与更新信息不符");
const QString msgHash = QStringLiteral("安装包校验失败（SHA-256 不符）");
const QString msgSignature = QStringLiteral("安装包签名无效");

bool signatureHolds(const uchar *data, qint64 size, const QByteArray &signature, const QByteArray &publicKey)
{
    // Ed25519 keys have 32 bytes and signatures 64; other lengths fail here, before OpenSSL sees
    // them.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> key(
        ssl().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                          size_t(publicKey.size())),
        ssl().EVP_PKEY_free);
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(ssl().EVP_MD_CTX_new(),
                                                                      ssl().EVP_MD_CTX_free);
    if (!context || ssl().EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Ed25519 signs the message itself, in one pass.
    return ssl().EVP_DigestVerify(context.get(),
                                  reinterpret_cast<const unsigned char *>(signature.constData()),
                                  size_t(signature.size()), data, size_t(size)) == 1;
}
} // namespace

void PackageVerifier::verify(const QString &file, const UpdateFeed &feed, const QByteArray &publicKey)
{
    QFile package(file);
    if (!package.open(QIODevice::ReadOnly))
        throw PlatformError(package.errorString());
    // Comparing sizes first means the mapping below covers exactly the whole file.
    if (package.size() != feed.size)
        throw RelayError(msgSize);
    static const uchar empty = 0;
    // A mapping of zero bytes would fail, so an empty package gets a non-null pointer that is
    // never read through. The mapping belongs to package, which must therefore outlive the checks.
    const uchar *data = feed.size > 0 ? package.map(0, feed.size) : &empty;
    if (!data)
        throw PlatformError(package.errorString());
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(data), feed.size), QCryptographicHash::Sha256);
    if (digest != feed.sha256)
        throw RelayError(msgHash);
    if (!signatureHolds(data, feed.size, feed.signature, publicKey))
        throw RelayError(msgSignature);
}

// The parameters are taken by value because the coroutine outlives the call that started it.
QCoro::Task<void> PackageVerifier::verifyInBackground(QString file, UpdateFeed feed, QByteArray publicKey)
{
    // The worker stores its exception here instead of throwing, since QtConcurrent would replace
    // one that is not a QException with its own type. It is rethrown after the await with its type
    // and message intact.
    auto outcome = std::make_shared<std::exception_ptr>();
    // The work and its future are named before the co_await: GCC 12 may destroy a temporary
    // of the awaited expression twice.
    const auto work = [file, feed, publicKey, outcome] {
        try {
            verify(file, feed, publicKey);
        } catch (...) {
            *outcome = std::current_exception();
        }
    };
    QFuture<void> done = QtConcurrent::run(work);
    co_await done;
    if (*outcome)
        std::rethrow_exception(*outcome);
}
