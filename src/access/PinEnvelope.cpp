/*
 * Builds the sealed reply to a PIN challenge. Both encrypt overloads end in seal and differ only
 * in where the ephemeral key and nonce come from. There the PIN and the challenge's public key are
 * checked first, then the agreed secret is stretched into an AES key that encrypts a small JSON
 * object. The challenge id enters both the key derivation and the encryption, so a reply opens
 * only against the challenge it answers.
 */
#include "access/PinEnvelope.h"

#include "access/Crypto.h"
#include "access/EcKey.h"
#include "model/Json.h"
#include "model/RelayError.h"

#include <QJsonDocument>
#include <optional>

namespace {

RelayError unusable()
{
    return RelayError(QStringLiteral("请输入 4 位数字 PIN"));
}

bool isPin(const QString &pin)
{
    // Counting UTF-8 bytes also rules out other scripts' digits: four full-width digits take
    // twelve bytes and fail here.
    const QByteArray utf8 = pin.toUtf8();
    if (utf8.size() != 4)
        return false;
    for (const char byte : utf8) {
        if (byte < '0' || byte > '9')
            return false;
    }
    return true;
}

// The computer's key, or nothing when the challenge carries no usable P-256 point.
std::optional<EcKey> challengeKey(const QJsonObject &challenge)
{
    const QJsonValue publicKey = challenge.value(QStringLiteral("publicKey"));
    if (!publicKey.isObject())
        return std::nullopt;
    const QJsonObject jwk = publicKey.toObject();
    const std::optional<QByteArray> x = crypto::base64UrlDecode(json::string(jwk, QStringLiteral("x")));
    const std::optional<QByteArray> y = crypto::base64UrlDecode(json::string(jwk, QStringLiteral("y")));
    if (!x || !y)
        return std::nullopt;
    return EcKey::fromCoordinates(*x, *y);
}

QJsonObject seal(const QJsonObject &challenge, const QString &pin, const EcKey &ephemeral,
                 const QByteArray &nonce)
{
    // The overload with a given key does not check the PIN itself, so this check covers both
    // paths.
    if (!isPin(pin))
        throw unusable();
    const std::optional<EcKey> computer = challengeKey(challenge);
    if (!computer)
        throw unusable();

    const QString challengeId = json::string(challenge, QStringLiteral("challengeId"));
    const QByteArray context = challengeId.toUtf8();

    QByteArray shared = ephemeral.agree(*computer);
    // Each scope is declared right after its buffer, so it ends before the buffer is destroyed,
    // also when a later step throws.
    crypto::SecretScope sharedScope(shared);
    QByteArray key = crypto::hkdfSha256(shared, context, PinEnvelope::info().toUtf8(), crypto::keySize);
    crypto::SecretScope keyScope(key);
    // For the PIN 1234 this is {"pin":"1234"}, 14 bytes.
    QByteArray plaintext =
        QJsonDocument(QJsonObject{{QStringLiteral("pin"), pin}}).toJson(QJsonDocument::Compact);
    crypto::SecretScope plaintextScope(plaintext);
    const QByteArray sealed = crypto::gcmSeal(key, nonce, plaintext, context);

    const QJsonObject publicKey{
        {QStringLiteral("kty"), QStringLiteral("EC")},
        {QStringLiteral("crv"), QStringLiteral("P-256")},
        {QStringLiteral("x"), QString::fromLatin1(crypto::base64UrlEncode(ephemeral.x()))},
        {QStringLiteral("y"), QString::fromLatin1(crypto::base64UrlEncode(ephemeral.y()))},
    };
    // The nonce and ciphertext use standard Base64, while the key coordinates above use the
    // URL-safe form; the receiver must decode each accordingly.
    return QJsonObject{
        {QStringLiteral("challengeId"), challengeId},
        {QStringLiteral("publicKey"), publicKey},
        {QStringLiteral("iv"), QString::fromLatin1(nonce.toBase64())},
        {QStringLiteral("ciphertext"), QString::fromLatin1(sealed.toBase64())},
    };
}

} // namespace

QJsonObject PinEnvelope::encrypt(const QJsonObject &challenge, const QString &pin)
{
    // Check the input before making a key, so a bad PIN costs nothing.
    if (!isPin(pin))
        throw unusable();
    // Key and nonce are made anew for each call, so sealing the same PIN twice gives different
    // replies.
    return seal(challenge, pin, EcKey::generate(), crypto::randomBytes(crypto::nonceSize));
}

QJsonObject PinEnvelope::encrypt(const QJsonObject &challenge, const QString &pin,
                                 const QByteArray &ephemeralKeyPem, const QByteArray &nonce)
{
    return seal(challenge, pin, EcKey::fromPrivatePem(ephemeralKeyPem), nonce);
}
