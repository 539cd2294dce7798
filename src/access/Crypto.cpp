/*
 * Derives keys, seals and opens AES-256-GCM data, draws random bytes and converts bytes to and
 * from text, mostly through the OpenSSL functions reached by ssl(). Both GCM directions take the
 * same path: gcmContext checks the sizes and sets cipher, key and nonce, addAad feeds the
 * associated data, then payload and tag follow. A failed library call ends in fail(), which turns
 * OpenSSL's error queue into a PlatformError. A tag that does not verify is an ordinary result
 * instead and comes back as an empty optional.
 */
#include "access/Crypto.h"

#include "access/OpenSsl.h"
#include "model/RelayError.h"

#include <QCryptographicHash>
#include <cstring>
#include <limits>
#include <memory>

namespace crypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Must follow the failed call directly, since the message is taken from OpenSSL's error queue.
[[noreturn]] void fail()
{
    throw PlatformError(lastError());
}

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

// OpenSSL takes int lengths; nothing here comes near the limit, but never truncate silently.
int length(QByteArrayView view)
{
    // Refuses anything above 1,073,741,823 bytes, half of what an int holds.
    if (view.size() > std::numeric_limits<int>::max() / 2)
        throw PlatformError(QStringLiteral("数据过大"));
    return int(view.size());
}

// Returns a context ready for associated data and payload. The steps have a fixed order: the
// cipher is chosen first, then the nonce length is set, and only then are key and nonce given,
// because the nonce is read with the length in force at that moment.
CipherContext gcmContext(bool encrypt, QByteArrayView key, QByteArrayView nonce)
{
    if (key.size() != keySize || nonce.size() != nonceSize)
        throw PlatformError(QStringLiteral("密钥或随机数长度无效"));
    CipherContext context(ssl().EVP_CIPHER_CTX_new(), ssl().EVP_CIPHER_CTX_free);
    const EVP_CIPHER *cipher = ssl().EVP_aes_256_gcm();
    if (!context || ssl().EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, encrypt) != 1 ||
        ssl().EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) != 1 ||
        ssl().EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce), encrypt) != 1)
        fail();
    return context;
}

// A null output pointer tells OpenSSL that the input is associated data, which is authenticated
// but not encrypted. It has to go in before any payload. Empty data is skipped, which gives the
// same tag as feeding nothing.
void addAad(EVP_CIPHER_CTX *context, QByteArrayView aad)
{
    int written = 0;
    if (!aad.isEmpty() && ssl().EVP_CipherUpdate(context, nullptr, &written, bytes(aad), length(aad)) != 1)
        fail();
}

} // namespace

QString lastError()
{
    // ERR_get_error takes the oldest queued entry. The rest is dropped, so a later failure does
    // not report leftovers of this one.
    const unsigned long code = ssl().ERR_get_error();
    ssl().ERR_clear_error();
    if (code == 0)
        return QStringLiteral("加密运算失败");
    char text[256] = {};
    ssl().ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QByteArray randomBytes(qsizetype count)
{
    QByteArray result(count, Qt::Uninitialized);
    if (ssl().RAND_bytes(reinterpret_cast<unsigned char *>(result.data()), int(count)) != 1)
        fail();
    return result;
}

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The same secret, salt, info and length give the same bytes. Changing any of these for stored
// data yields another key, which no longer opens it.
QByteArray hkdfSha256(QByteArrayView secret, QByteArrayView salt, QByteArrayView info, qsizetype length)
{
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(ssl().EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          ssl().EVP_KDF_free);
    if (!kdf)
        fail();
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(ssl().EVP_KDF_CTX_new(kdf.get()),
                                                                      ssl().EVP_KDF_CTX_free);
    if (!context)
        fail();
    char digest[] = "SHA256";
    // Room for the most that can be set: digest, key, salt, info and the end marker.
    OSSL_PARAM params[5];
    int count = 0;
    // Length 0 makes OpenSSL measure the zero-terminated digest name itself.
    params[count++] = ssl().OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = ssl().OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<char *>(secret.data()), size_t(secret.size()));
    // An absent salt is the same as an empty one (HKDF pads the HMAC key with zeros).
    if (!salt.isEmpty())
        params[count++] = ssl().OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()), size_t(salt.size()));
    if (!info.isEmpty())
        params[count++] = ssl().OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<char *>(info.data()), size_t(info.size()));
    params[count] = ssl().OSSL_PARAM_construct_end();
    QByteArray out(length, Qt::Uninitialized);
    if (ssl().EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char *>(out.data()), size_t(length),
                             params) != 1) {
        wipe(out);
        fail();
    }
    return out;
}

QByteArray gcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad)
{
    CipherContext context = gcmContext(true, key, nonce);
    addAad(context.get(), aad);
    // The result is 16 bytes longer than the plaintext: 100 bytes give 116, and an empty plaintext
    // gives the tag alone.
    QByteArray out(plaintext.size() + tagSize, Qt::Uninitialized);
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int total = 0;
    if (!plaintext.isEmpty()) {
        if (ssl().EVP_CipherUpdate(context.get(), target, &written, bytes(plaintext), length(plaintext)) != 1)
            fail();
        total = written;
    }
    if (ssl().EVP_CipherFinal_ex(context.get(), target + total, &written) != 1)
        fail();
    total += written;
    // GCM does not pad, so the ciphertext must be as long as the plaintext. The tag can be fetched
    // only after the final step and goes right behind the ciphertext.
    if (total != plaintext.size() ||
        ssl().EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize), target + total) != 1)
        fail();
    return out;
}

std::optional<QByteArray> gcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                                  QByteArrayView aad)
{
    // Too short to hold even a tag. This counts as data that does not verify, not as a library
    // failure, so nothing is thrown.
    if (sealed.size() < tagSize)
        return std::nullopt;
    const QByteArrayView ciphertext = sealed.first(sealed.size() - tagSize);
    QByteArray tag = sealed.last(tagSize).toByteArray();
    CipherContext context = gcmContext(false, key, nonce);
    addAad(context.get(), aad);
    QByteArray out(ciphertext.size(), Qt::Uninitialized);
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int total = 0;
    if (!ciphertext.isEmpty()) {
        if (ssl().EVP_CipherUpdate(context.get(), target, &written, bytes(ciphertext), length(ciphertext)) !=
            1)
            fail();
        total = written;
    }
    // The expected tag has to be set before the final step, which is where it is compared.
    if (ssl().EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), tag.data()) != 1)
        fail();
    if (ssl().EVP_CipherFinal_ex(context.get(), target + total, &written) != 1) {
        // The mismatch is reported by the return value, so its queue entries must not surface in a
        // later lastError(). The bytes decrypted so far are unverified and are wiped rather than
        // returned.
        ssl().ERR_clear_error();
        wipe(out);
        return std::nullopt;
    }
    return out;
}

QByteArray base64UrlEncode(QByteArrayView bytes)
{
    return bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> base64UrlDecode(const QString &text)
{
    // Brings both alphabets and both fill styles to the standard padded form: "-_8" becomes
    // "+/8=". One decoder then serves all inputs.
    QString standard = text;
    standard.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (standard.size() % 4 != 0)
        standard.append(QLatin1Char('='));
    // Checked before toLatin1(), which cannot represent every character and would substitute some.
    for (const QChar c : std::as_const(standard)) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded =
        QByteArray::fromBase64Encoding(standard.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

void wipe(QByteArray &bytes)
{
    // data() on a shared array would first make a private copy, and the zeros would go into that
    // copy. explicit_bzero is used because a plain memset before the release may be optimised
    // away.
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace crypto
