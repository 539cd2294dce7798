#pragma once
// The computer's side of the PIN exchange, for tests: issues "pinChallenge" replies with a
// fresh P-256 key each, and opens the envelope that "pinUnlock" carries back, exactly as a
// computer does (ECDH, HKDF-SHA256 with the challenge id as salt, AES-256-GCM). Self-contained:
// no network, no fake service.

#include "access/EcKey.h"

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>

class FakeDevice
{
public:
    FakeDevice() = default;

    // A "pinChallenge" reply: {"challengeId", "publicKey": {"kty","crv","x","y"}}. Each call
    // makes a new key and a new challenge id; earlier challenges stay open.
    QJsonObject pinChallenge();

    // Opens the fields of a "pinUnlock" command (the envelope, "deviceId" may be present) and
    // returns the sealed JSON object, e.g. {"pin":"0123"}; nothing when the challenge is unknown
    // or the envelope does not open. Challenges stay open for the life of the object.
    std::optional<QJsonObject> openUnlock(const QJsonObject &fields);

    // The PIN inside an envelope, or "" when it does not open.
    QString pin(const QJsonObject &fields);

private:
    std::map<QString, EcKey> m_challenges;
};
