/*
 * Plays the computer's half of a PIN unlock: it hands out public keys, decrypts what comes back
 * and answers with a grant or a refusal. The work is done in static functions over a shared State,
 * so the public methods and the handlers registered by serve() run the same code and see the same
 * challenges, settings and counters. An envelope opens only if its challenge was issued earlier
 * from that State. The setters write to the State directly, so a change made after serve() applies
 * to the next command.
 */
#include "FakeDevice.h"

#include "FakeService.h"
#include "access/Crypto.h"
#include "access/PinEnvelope.h"
#include "model/Json.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

FakeDevice::FakeDevice() : m_state(std::make_shared<State>())
{
    // Drawn once and not written again, so each grant from this object carries the same key.
    m_state->cacheKey = crypto::randomBytes(crypto::keySize);
}

QJsonObject FakeDevice::pinChallenge()
{
    return challenge(*m_state);
}

QJsonObject FakeDevice::challenge(State &state)
{
    EcKey key = EcKey::generate();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject publicKey{
        {"kty", "EC"},
        {"crv", "P-256"},
        {"x", QString::fromLatin1(crypto::base64UrlEncode(key.x()))},
        {"y", QString::fromLatin1(crypto::base64UrlEncode(key.y()))},
    };
    // The key moves into the map only after publicKey has been built from it, because the move
    // takes it out of the local variable. The private half stays here until openUnlock() or a
    // "pinUnlock" needs it.
    state.challenges.emplace(id, std::move(key));
    return QJsonObject{{"challengeId", id}, {"publicKey", publicKey}};
}

std::optional<QJsonObject> FakeDevice::openUnlock(const QJsonObject &fields)
{
    return open(*m_state, fields);
}

std::optional<QJsonObject> FakeDevice::open(State &state, const QJsonObject &fields)
{
    const QString id = json::string(fields, "challengeId");
    const auto found = state.challenges.find(id);
    // Checked before any decoding: without the stored private key there is nothing to agree with.
    if (found == state.challenges.end())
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
        // The coordinates above are base64url, but "iv" and "ciphertext" are standard Base64. The
        // abort flag turns a bad character into a failed result, where the default decoding would
        // skip it and carry on with other bytes.
        const auto iv = QByteArray::fromBase64Encoding(json::string(fields, "iv").toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
        const auto sealed = QByteArray::fromBase64Encoding(json::string(fields, "ciphertext").toLatin1(),
                                                           QByteArray::AbortOnBase64DecodingErrors);
        // One check covers a point that gave no key, broken Base64 and a nonce of the wrong
        // length, so the dereferences below have values.
        if (!client || !iv || !sealed || (*iv).size() != crypto::nonceSize)
            return std::nullopt;
        QByteArray shared = found->second.agree(*client);
        crypto::SecretScope sharedScope(shared);
        // The challenge id goes into both the key derivation and the gcmOpen() call, so an
        // envelope sealed for one challenge does not open under the id of another.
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
        // Standard exceptions from the key and crypto calls become the same empty result as a bad
        // envelope, so serve() counts them as a refusal.
        return std::nullopt;
    }
}

QString FakeDevice::pin(const QJsonObject &fields)
{
    const std::optional<QJsonObject> opened = openUnlock(fields);
    return opened ? json::string(*opened, "pin") : QString();
}

void FakeDevice::serve(FakeService &service, const QString &deviceId)
{
    const std::weak_ptr<State> weak = m_state;
    service.onCommand(QStringLiteral("pinChallenge"),
                      [weak, deviceId](const QJsonObject &request) -> std::optional<FakeService::Reply> {
                          // lock() keeps the State alive for this one call. Once the FakeDevice is
                          // gone it yields null and the command is passed on, as for a foreign
                          // device id.
                          const std::shared_ptr<State> state = weak.lock();
                          if (!state || json::string(request, "deviceId") != deviceId)
                              return std::nullopt;
                          return FakeService::Reply::ok(challenge(*state));
                      });
    service.onCommand(QStringLiteral("pinUnlock"),
                      [weak, deviceId](const QJsonObject &request) -> std::optional<FakeService::Reply> {
                          const std::shared_ptr<State> state = weak.lock();
                          if (!state || json::string(request, "deviceId") != deviceId)
                              return std::nullopt;
                          const std::optional<QJsonObject> opened = open(*state, request);
                          // The empty case is tested first, so the PIN is read only from an opened
                          // envelope. Both failures raise the same counter and send the same
                          // error.
                          if (!opened || json::string(*opened, "pin") != state->correctPin) {
                              ++state->refused;
                              return FakeService::Reply::fail(state->refusal);
                          }
                          // The challenge is not erased, so sending one correct envelope twice is
                          // granted twice and granted() returns 2.
                          ++state->granted;
                          return FakeService::Reply::ok(grant(*state));
                      });
}

void FakeDevice::setCorrectPin(const QString &pin)
{
    m_state->correctPin = pin;
}

void FakeDevice::setRefusal(const QString &error)
{
    m_state->refusal = error;
}

void FakeDevice::setExpiresAt(qint64 msSinceEpoch)
{
    m_state->expiresAt = msSinceEpoch;
}

QByteArray FakeDevice::cacheKey() const
{
    return m_state->cacheKey;
}

QJsonObject FakeDevice::grant() const
{
    return grant(*m_state);
}

QJsonObject FakeDevice::grant(const State &state)
{
    // Zero means the time is worked out per call: now plus 3600 * 1000 = 3,600,000 ms. Two grants
    // made at different moments can therefore differ in "expiresAt".
    const qint64 expires =
        state.expiresAt != 0 ? state.expiresAt : QDateTime::currentMSecsSinceEpoch() + 3600 * 1000;
    // A double holds whole numbers exactly up to 2^53, far above present millisecond timestamps,
    // so the cast loses nothing.
    return QJsonObject{{"unlocked", true},
                       {"cacheKey", QString::fromLatin1(state.cacheKey.toBase64())},
                       {"expiresAt", double(expires)}};
}

int FakeDevice::granted() const
{
    return m_state->granted;
}

int FakeDevice::refused() const
{
    return m_state->refused;
}
