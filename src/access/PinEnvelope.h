#pragma once
// Seals a four-digit PIN to the one-time P-256 key of a computer's "pinChallenge" reply, so the
// PIN travels to the computer only encrypted: ephemeral ECDH, HKDF-SHA256 (salt = challenge id,
// info "orvane-pin-v1") and AES-256-GCM (associated data = challenge id). Every secret of the
// exchange is wiped before the call returns; nothing is stored.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class PinEnvelope
{
public:
    PinEnvelope() = delete;

    // The fields of "pinUnlock" besides "deviceId": "challengeId", "publicKey" (the ephemeral
    // JWK), "iv" and "ciphertext". Throws RelayError "请输入 4 位数字 PIN" for a PIN that is not
    // four ASCII digits or a challenge without a usable key; other failures are PlatformError.
    static QJsonObject encrypt(const QJsonObject &challenge, const QString &pin);

    // The same with a given ephemeral private key (PEM) and nonce (12 bytes), so the result can be
    // checked against values computed elsewhere. Never used to talk to a computer.
    static QJsonObject encrypt(const QJsonObject &challenge, const QString &pin,
                               const QByteArray &ephemeralKeyPem, const QByteArray &nonce);

    static QString info() { return QStringLiteral("orvane-pin-v1"); }
};
