#include "FakeDevice.h"

#include "access/Crypto.h"
#include "access/PinEnvelope.h"
#include "model/Json.h"

#include <QJsonDocument>
#include <QUuid>

QJsonObject FakeDevice::pinChallenge()
{
    EcKey key = EcKey::generate();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject publicKey{
        {"kty", "EC"},
        {"crv", "P-256"},
        {"x", QString::fromLatin1(crypto::base64UrlEncode(key.x()))},
        {"y", QString::fromLatin1(crypto::base64UrlEncode(key.y()))},
    };
    m_challenges.emplace(id, std::move(key));
    return QJsonObject{{"challengeId", id}, {"publicKey", publicKey}};
}

std::optional<QJsonObject> FakeDevice::openUnlock(const QJsonObject &fields)
{
    const QString id = json::string(fields, "challengeId");
    const auto found = m_challenges.find(id);
    if (found == m_challenges.end())
        return std::nullopt;
    try {
        const QJsonObject jwk = json::object(fields, "publicKey");
        if (json::string(jwk, "kty") != "EC" || json::string(jwk, "crv") != "P-256")
            return std::nullopt;
        const auto x = crypto::base64UrlDecode(json::string(jwk, "x"));
        const auto y = crypto::base64UrlDecode(json::string(jwk, "y"));
        if (!x || !y)
            return std::nullopt;
        const std::optional<EcKey> client = EcKey::fromCoordinates(*x, *y);
        const auto iv = QByteArray::fromBase64Encoding(json::string(fields, "iv").toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
        const auto sealed = QByteArray::fromBase64Encoding(json::string(fields, "ciphertext").toLatin1(),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!client || !iv || !sealed || (*iv).size() != crypto::nonceSize)
            return std::nullopt;
        QByteArray shared = found->second.agree(*client);
        crypto::SecretScope sharedScope(shared);
        QByteArray key =
            crypto::hkdfSha256(shared, id.toUtf8(), PinEnvelope::info().toUtf8(), crypto::keySize);
        crypto::SecretScope keyScope(key);
        const std::optional<QByteArray> plaintext = crypto::gcmOpen(key, *iv, *sealed, id.toUtf8());
        if (!plaintext)
            return std::nullopt;
        const QJsonDocument document = QJsonDocument::fromJson(*plaintext);
        if (!document.isObject())
            return std::nullopt;
        return document.object();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString FakeDevice::pin(const QJsonObject &fields)
{
    const std::optional<QJsonObject> opened = openUnlock(fields);
    return opened ? json::string(*opened, "pin") : QString();
}
