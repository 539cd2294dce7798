// Unlocking a device with its PIN, installing the grant the device answers with (draft key,
// relay gate, expiry on the wall clock), resuming a grant after a reconnect without the PIN,
// putting back the selection kept across the reconnect, and the user's lock.
//
// Every await is followed by the same questions: is the store still there, is the session
// the one that started, and does this unlock or resumption still own its device (a newer
// unlock, a lock or the end of the session removes its token)? Only then is anything changed.

#include "store/Store.h"

#include "access/Crypto.h"
#include "access/DraftRepository.h"
#include "access/PinEnvelope.h"
#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <algorithm>

namespace {

const QString msgChangedAfterChallenge = QStringLiteral("授权已锁定或登录已变更");
const QString msgChangedAfterUnlock = QStringLiteral("登录或授权已变更，请重新验证");
const QString msgConnectionChanged = QStringLiteral("连接已变更，请等待安全恢复");
const QString msgRelocked = QStringLiteral("授权已锁定，请重新输入 PIN");

// Runs `f` when the scope ends, however it ends (a coroutine's locals end with its frame).
template <typename F> class ScopeExit
{
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F m_f;
};

// The draft key of a grant: strict standard Base64 of exactly 32 bytes, or nothing.
std::optional<QByteArray> grantKey(const QJsonObject &grant)
{
    if (!json::flag(grant, QStringLiteral("unlocked")))
        return std::nullopt;
    const QString text = json::string(grant, QStringLiteral("cacheKey"));
    if (text.isEmpty())
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return std::nullopt;
    return std::move(decoded.decoded);
}

QJsonObject deviceFields(const QString &device)
{
    return QJsonObject{{QStringLiteral("deviceId"), device}};
}

} // namespace

// ---- Unlock -------------------------------------------------------------------------------------

QCoro::Task<> Store::unlock(QString device, QString pin)
{
    const QPointer<Store> self(this);
    const QString startAccount = m_account;
    const QUuid token = m_access->beginUnlock(device);
    const ScopeExit release([self, device, token] {
        if (self)
            self->m_access->endUnlock(device, token);
    });
    const auto stillOwned = [&] {
        return self && m_authenticated && m_account == startAccount && m_access->ownsUnlock(device, token);
    };

    const QJsonObject challenge =
        co_await m_relay->command(QStringLiteral("pinChallenge"), deviceFields(device));
    if (!stillOwned())
        throw RelayError(msgChangedAfterChallenge);

    QJsonObject fields = PinEnvelope::encrypt(challenge, pin);
    fields.insert(QStringLiteral("deviceId"), device);
    const QJsonObject grant = co_await m_relay->command(QStringLiteral("pinUnlock"), fields);
    if (!stillOwned())
        throw RelayError(msgChangedAfterUnlock);

    // The device has just granted access: a lock of it still waiting for delivery is void.
    rememberPinLock(device, false);
    co_await installAccess(device, grant, std::nullopt, token);
}

// ---- Installing a grant -------------------------------------------------------------------------

QCoro::Task<> Store::installAccess(QString device, QJsonObject result, std::optional<QUuid> resumeAttempt,
                                   std::optional<QUuid> unlockAttempt)
{
    std::optional<QByteArray> key = grantKey(result);
    if (!key)
        throw RelayError(DraftRepository::msgInvalidGrant);
    const QPointer<Store> self(this);
    const ScopeExit wipeKey([&key] {
        if (key)
            crypto::wipe(*key);
    });
    const QString startAccount = m_account;

    const QJsonObject security = co_await m_relay->api(QStringLiteral("security"));
    if (!self || !m_authenticated || !m_connected || m_account != startAccount || pendingPinLock(device) ||
        (unlockAttempt && !m_access->ownsUnlock(device, *unlockAttempt)) ||
        (resumeAttempt && !m_access->ownsResume(device, *resumeAttempt)))
        throw RelayError(msgConnectionChanged);

    // As in the live device list, an id counts once and never empty.
    QList<Device> listed;
    QSet<QString> ids;
    for (const QJsonObject &row : json::rows(security, QStringLiteral("devices"))) {
        const Device record(row);
        if (record.id.isEmpty() || ids.contains(record.id))
            continue;
        ids.insert(record.id);
        listed.append(record);
    }
    setDevices(listed);
    const bool confirmed = std::any_of(listed.cbegin(), listed.cend(), [&](const Device &record) {
        return record.id == device && record.pinUnlocked;
    });
    if (!m_connected || !confirmed)
        throw RelayError(msgRelocked);

    installGrant(device, *key);
    m_access->scheduleExpiry(device, json::number(result, QStringLiteral("expiresAt")).value_or(0));
    Q_EMIT unlockStateChanged();
    updateDerived();

    m_drafts->reload(m_account);
    const bool restored = restoreReconnectSelection(device);
    if (m_selection.device != device)
        co_return;
    loadDraft();
    co_await doRefreshDevice(device, false);
    if (!self)
        co_return;
    co_await loadMetadata();
    if (!self || !restored)
        co_return;
    co_await m_conversation->subscribe();
}

// ---- Expiry -------------------------------------------------------------------------------------

void Store::checkAccessExpiry()
{
    m_access->checkExpiry();
}

// ---- Resume after a reconnect -------------------------------------------------------------------

void Store::resumeAccess(const QString &device)
{
    if (pendingPinLock(device))
        return;
    if (const std::optional<QUuid> token = m_access->beginResume(device))
        runResume(device, *token, m_account);
}

QCoro::Task<> Store::runResume(QString device, QUuid token, QString account)
{
    const QPointer<Store> self(this);
    const ScopeExit release([self, device, token] {
        if (self)
            self->m_access->endResume(device, token);
    });
    if (!m_access->ownsResume(device, token) || m_account != account || !m_authenticated)
        co_return;
    QString failure;
    try {
        const QJsonObject grant =
            co_await m_relay->command(QStringLiteral("pinResume"), deviceFields(device));
        if (!self)
            co_return;
        co_await installAccess(device, grant, token, std::nullopt);
        co_return;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (self && m_access->ownsResume(device, token) && m_account == account)
        setNotice(failure);
}

bool Store::restoreReconnectSelection(const QString &device)
{
    const auto record = this->device();
    const bool shown = m_connected && isUnlocked(device) && record && record->online;
    const std::optional<ReconnectSelection> kept =
        m_access->takeReconnectSelection(device, standingSelection(), shown);
    if (!kept)
        return false;
    renewSelection();
    setThreadID(kept->selection.thread);
    setCreating(kept->selection.creating);
    m_conversation->setSnapshot(std::nullopt);
    loadDraft();
    return true;
}

// ---- The user's lock ----------------------------------------------------------------------------

QCoro::Task<> Store::lock(QString device)
{
    const QPointer<Store> self(this);
    saveDraft();
    rememberPinLock(device, true);
    lockAccess(device, false);
    const QString startAccount = m_account;
    try {
        co_await m_relay->command(QStringLiteral("pinLock"), deviceFields(device));
        if (self && m_account == startAccount)
            rememberPinLock(device, false);
    } catch (...) {
        // The mark stays: the next device list that still reports the device open sends it again.
        if (self && m_account == startAccount)
            setNotice(describe(std::current_exception()));
    }
}
