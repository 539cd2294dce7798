#pragma once
// The computer's side of the PIN exchange, for tests: issues "pinChallenge" replies with a
// fresh P-256 key each, and opens the envelope that "pinUnlock" carries back, exactly as a
// computer does (ECDH, HKDF-SHA256 with the challenge id as salt, AES-256-GCM). Used directly,
// or attached to the fake service with serve() so a client unlocks over the wire.

#include "access/EcKey.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>

class FakeService;

class FakeDevice
{
public:
    FakeDevice();
    FakeDevice(const FakeDevice &) = delete;
    FakeDevice &operator=(const FakeDevice &) = delete;

    // A "pinChallenge" reply: {"challengeId", "publicKey": {"kty","crv","x","y"}}. Each call
    // makes a new key and a new challenge id; earlier challenges stay open.
    QJsonObject pinChallenge();

    // Opens the fields of a "pinUnlock" command (the envelope, "deviceId" may be present) and
    // returns the sealed JSON object, e.g. {"pin":"0123"}; nothing when the challenge is unknown
    // or the envelope does not open. Challenges stay open for the life of the object.
    std::optional<QJsonObject> openUnlock(const QJsonObject &fields);

    // The PIN inside an envelope, or "" when it does not open.
    QString pin(const QJsonObject &fields);

    // Answers "pinChallenge" and "pinUnlock" naming `deviceId` on the service; commands for other
    // devices pass on to older handlers. The right PIN gets grant(); a wrong PIN, or an envelope
    // that does not open, gets refusal() as the command's error. The handlers hold the device's
    // state, not the object, so they stay safe when the object goes first.
    void serve(FakeService &service, const QString &deviceId);

    // What serve() compares and answers. The draft key stays the same for the life of the
    // object, so drafts sealed after one unlock open after the next.
    void setCorrectPin(const QString &pin);
    void setRefusal(const QString &error);
    void setExpiresAt(qint64 msSinceEpoch); // 0: an hour after each grant
    QByteArray cacheKey() const;
    // {"unlocked": true, "cacheKey": Base64 of the draft key, "expiresAt": ms}.
    QJsonObject grant() const;
    // How many "pinUnlock" commands were granted and refused.
    int granted() const;
    int refused() const;

private:
    struct State
    {
        std::map<QString, EcKey> challenges;
        QString correctPin = QStringLiteral("0123");
        QString refusal = QStringLiteral("PIN 不正确");
        QByteArray cacheKey;
        qint64 expiresAt = 0;
        int granted = 0;
        int refused = 0;
    };
    static QJsonObject challenge(State &state);
    static std::optional<QJsonObject> open(State &state, const QJsonObject &fields);
    static QJsonObject grant(const State &state);

    std::shared_ptr<State> m_state;
};
