/*
 * Builds P-256 keys by generation, PEM import or raw coordinates, and derives a shared secret from
 * a private key and a peer's public one. A key pointer obtained from OpenSSL is wrapped in an
 * EcKey before further checks, so rejecting it also frees it. Failed operations throw
 * PlatformError, whereas coordinates that OpenSSL rejects give an empty optional. publicPoint()
 * supplies the bytes from which x() and y() are cut.
 */
#include "access/EcKey.h"

#include "access/Crypto.h"
#include "access/OpenSsl.h"
#include "model/RelayError.h"

namespace {

using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

[[noreturn]] void fail()
{
    throw PlatformError(crypto::lastError());
}

// The type test alone would accept other curves: a P-384 key is also "EC", but its group name is
// secp384r1, so it gives false.
bool isP256(EVP_PKEY *key)
{
    char group[64] = {};
    size_t length = 0;
    return ssl().EVP_PKEY_is_a(key, "EC") &&
           ssl().EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                                &length) == 1 &&
           qstrcmp(group, "prime256v1") == 0;
}

} // namespace

EcKey::EcKey(EVP_PKEY *key) : m_key(key, ssl().EVP_PKEY_free) {}

EcKey EcKey::generate()
{
    EVP_PKEY *key = ssl().EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key)
        fail();
    return EcKey(key);
}

EcKey EcKey::fromPrivatePem(const QByteArray &pem)
{
    // The BIO reads pem's bytes in place without copying them, so pem must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(ssl().BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  ssl().BIO_free);
    if (!bio)
        fail();
    EVP_PKEY *key = ssl().PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key)
        fail();
    EcKey result(key);
    if (!isP256(key))
        throw PlatformError(QStringLiteral("不是 P-256 私钥"));
    return result;
}

std::optional<EcKey> EcKey::fromCoordinates(const QByteArray &x, const QByteArray &y)
{
    if (x.size() != coordinateSize || y.size() != coordinateSize)
        return std::nullopt;
    // Uncompressed form: 1 + 32 + 32 = 65 bytes. The parameters below only point at this buffer
    // and at group, so both must live until EVP_PKEY_fromdata has run.
    QByteArray point = QByteArray(1, '\x04') + x + y;
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        ssl().OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        ssl().OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), size_t(point.size())),
        ssl().OSSL_PARAM_construct_end(),
    };
    KeyContext context(ssl().EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), ssl().EVP_PKEY_CTX_free);
    EVP_PKEY *key = nullptr;
    if (!context || ssl().EVP_PKEY_fromdata_init(context.get()) != 1 ||
        ssl().EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1 || !key) {
        // Rejected input is an ordinary result here, so its errors are dropped instead of staying
        // in the thread's OpenSSL queue.
        ssl().ERR_clear_error();
        return std::nullopt;
    }
    EcKey result(key);
    // Decoding already refuses a point off the curve; the full check also refuses the point at
    // infinity and points outside the group.
    KeyContext check(ssl().EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), ssl().EVP_PKEY_CTX_free);
    if (!check || ssl().EVP_PKEY_public_check(check.get()) != 1) {
        ssl().ERR_clear_error();
        return std::nullopt;
    }
    return result;
}

QByteArray EcKey::publicPoint() const
{
    // The encoded public key of a P-256 key is the uncompressed point, whose coordinates are
    // fixed-width: a leading zero byte is kept, never dropped.
    QByteArray point(1 + 2 * coordinateSize, Qt::Uninitialized);
    size_t length = 0;
    if (ssl().EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                              reinterpret_cast<unsigned char *>(point.data()),
                                              size_t(point.size()), &length) != 1)
        fail();
    // A compressed point would be 33 bytes starting with 02 or 03, and the fixed offsets in x()
    // and y() would cut it wrongly.
    if (length != size_t(point.size()) || point.at(0) != '\x04')
        throw PlatformError(QStringLiteral("公钥格式无效"));
    return point;
}

// This key must hold the private scalar; one from fromCoordinates() has none and can serve only as
// the peer.
QByteArray EcKey::agree(const EcKey &peer) const
{
    KeyContext context(ssl().EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr),
                       ssl().EVP_PKEY_CTX_free);
    size_t length = 0;
    // The final 1 makes OpenSSL validate the peer key. Deriving into a null buffer only reports
    // the secret's size, which must be 32 before a buffer is allocated.
    if (!context || ssl().EVP_PKEY_derive_init(context.get()) != 1 ||
        ssl().EVP_PKEY_derive_set_peer_ex(context.get(), peer.m_key.get(), 1) != 1 ||
        ssl().EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length != size_t(coordinateSize))
        fail();
    QByteArray secret(qsizetype(length), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(secret.data());
    if (ssl().EVP_PKEY_derive(context.get(), out, &length) != 1 || length != size_t(coordinateSize)) {
        // Wiped before fail() throws, since freeing a QByteArray does not clear its bytes.
        crypto::wipe(secret);
        fail();
    }
    return secret;
}
