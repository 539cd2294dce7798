/*
 * The constructor registers handlers with the fake service for the PIN commands and the security
 * request. They look a device up by id in the account's rows, which hold its lock state, and take
 * its PIN, key and refusals from m_computers; m_devices keeps the sealed exchange going from
 * challenge to unlock. Tests change these settings between requests, and the handlers read them
 * when a request comes in. The handlers capture this object, so it must live as long as the
 * service can call them.
 */
#include "FakeAccess.h"

#include "model/Durations.h"
#include "model/Json.h"

#include <QJsonArray>

FakeAccess::FakeAccess(FakeService &service, FakeAccount &account, QObject *parent)
    : QObject(parent), m_service(service), m_account(account)
{
    using Reply = FakeService::Reply;
    service.onCommand(QStringLiteral("pinChallenge"), [this](const QJsonObject &request) {
        const QString device = json::string(request, QStringLiteral("deviceId"));
        QJsonObject *record = row(device);
        if (!record)
            return std::optional(Reply::fail(unknownDeviceText));
        if (!json::flag(*record, QStringLiteral("pinConfigured")))
            return std::optional(Reply::fail(QStringLiteral("这台电脑尚未设置 PIN")));
        // Creates the device's exchange on first use; pinUnlock later reads the PIN through the
        // same FakeDevice.
        return std::optional(Reply::ok(m_devices[device].pinChallenge()));
    });
    service.onCommand(QStringLiteral("pinUnlock"), [this](const QJsonObject &request) {
        const QString device = json::string(request, QStringLiteral("deviceId"));
        if (!row(device))
            return std::optional(Reply::fail(unknownDeviceText));
        const QString pin = m_devices[device].pin(request);
        // An empty result is refused before the comparison, so it cannot match a computer whose
        // PIN a test has set to empty.
        if (pin.isEmpty() || pin != computer(device).pin)
            return std::optional(Reply::fail(wrongPinText));
        setUnlocked(device, true);
        return std::optional(Reply::ok(grantFor(device)));
    });
    service.onCommand(QStringLiteral("pinResume"), [this](const QJsonObject &request) {
        const QString device = json::string(request, QStringLiteral("deviceId"));
        QJsonObject *record = row(device);
        if (!record)
            return std::optional(Reply::fail(unknownDeviceText));
        // Either flag is enough, so resuming an already open device succeeds again. After pinLock
        // both are false, and the PIN is needed.
        if (!json::flag(*record, QStringLiteral("pinUnlocked")) &&
            !json::flag(*record, QStringLiteral("pinResumeAvailable")))
            return std::optional(Reply::fail(noGrantText));
        setUnlocked(device, true);
        return std::optional(Reply::ok(grantFor(device)));
    });
    service.onCommand(QStringLiteral("pinLock"), [this](const QJsonObject &request) {
        const QString device = json::string(request, QStringLiteral("deviceId"));
        // A refused lock returns before the row is touched, so the device still reports itself
        // open.
        if (!computer(device).lockRefusal.isEmpty())
            return std::optional(Reply::fail(computer(device).lockRefusal));
        setUnlocked(device, false);
        return std::optional(Reply::ok());
    });
    service.onHttp(QStringLiteral("/api/security"), [this](const FakeService::HttpRequest &) {
        if (securityStatus != 200)
            return std::optional(FakeService::HttpReply::json(
                QJsonObject{{QStringLiteral("error"), securityError}}, securityStatus));
        QJsonArray rows;
        for (const QJsonObject &record : std::as_const(m_account.devices))
            rows.append(record);
        QJsonObject reply{{QStringLiteral("devices"), rows}};
        if (!guardDevice.isEmpty())
            reply.insert(QStringLiteral("knowledgeGuardDeviceId"), guardDevice);
        return std::optional(FakeService::HttpReply::json(reply));
    });
}

// Use the reference at once: adding another device to the hash can move the entries and leave it
// dangling.
FakeAccess::Computer &FakeAccess::computer(const QString &device)
{
    return m_computers[device];
}

// Points into the account's own list, so edits through it show in later pushes and replies. It is
// null for an unknown id and goes stale when the list changes.
QJsonObject *FakeAccess::row(const QString &device)
{
    for (QJsonObject &record : m_account.devices)
        if (json::string(record, QStringLiteral("id")) == device)
            return &record;
    return nullptr;
}

QJsonObject FakeAccess::grantFor(const QString &device)
{
    const Computer &settings = computer(device);
    // A grant set by a test goes out untouched, so it may be incomplete or malformed.
    if (settings.grant)
        return *settings.grant;
    // The expiry is worked out anew for each reply: the default lifetime puts it 3,600,000 ms from
    // now, and a negative one gives a grant that has already expired.
    return QJsonObject{{QStringLiteral("unlocked"), true},
                       {QStringLiteral("cacheKey"), QString::fromLatin1(settings.cacheKey.toBase64())},
                       {QStringLiteral("expiresAt"), double(durations::wallClockMs() + settings.lifetimeMs)}};
}

// Leaves the device in the one closed state from which pinResume works without a PIN.
void FakeAccess::suspend(const QString &device)
{
    if (QJsonObject *record = row(device)) {
        record->insert(QStringLiteral("pinUnlocked"), false);
        record->insert(QStringLiteral("pinResumeAvailable"), true);
    }
}

// Clears the resumable flag in both directions, so locking a suspended device also ends its chance
// to resume. An unknown device is left alone.
void FakeAccess::setUnlocked(const QString &device, bool unlocked)
{
    if (QJsonObject *record = row(device)) {
        record->insert(QStringLiteral("pinUnlocked"), unlocked);
        record->insert(QStringLiteral("pinResumeAvailable"), false);
    }
}

void FakeAccess::pushLocked(const QString &device)
{
    // Locked before the push, so a client that asks for "security" on receiving the event already
    // sees the device closed.
    setUnlocked(device, false);
    m_service.push(QJsonObject{{QStringLiteral("type"), QStringLiteral("accessLocked")},
                               {QStringLiteral("deviceId"), device}});
}

void FakeAccess::pushChanged(const QString &device)
{
    // This event closes the row too, so the client cannot resume afterwards.
    setUnlocked(device, false);
    m_service.push(QJsonObject{{QStringLiteral("type"), QStringLiteral("accessChanged")},
                               {QStringLiteral("deviceId"), device}});
}
