#pragma once
// The computers' side of device access on the fake service: each device has its own PIN and
// draft key; "pinChallenge" / "pinUnlock" run the real sealed exchange (see FakeDevice), a
// wrong PIN is refused with the service's text, "pinResume" grants again while the relay still
// reports the device open or resumable, "pinLock" closes it (or is refused when a test asks),
// and the API "security" lists the devices with the knowledge guard. Granting and locking edit
// the account's device rows, so the next "devices" push and "security" reply agree with them.

#include "FakeAccount.h"
#include "FakeDevice.h"
#include "FakeService.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <map>
#include <optional>

class FakeAccess : public QObject
{
    Q_OBJECT

public:
    struct Computer
    {
        QString pin = QStringLiteral("1234");
        QByteArray cacheKey = QByteArray(32, 'k'); // the draft key, the same for every grant
        qint64 lifetimeMs = 60 * 60 * 1000;        // a grant's "expiresAt" is now plus this
        std::optional<QJsonObject> grant;          // when set, sent as it is instead of a grant
        QString lockRefusal;                       // when set, "pinLock" fails with this text
    };

    FakeAccess(FakeService &service, FakeAccount &account, QObject *parent = nullptr);

    // The settings of one device (made on first use).
    Computer &computer(const QString &device);

    QString wrongPinText = QStringLiteral("PIN 不正确，请重试");
    QString unknownDeviceText = QStringLiteral("电脑不存在或已解除绑定");
    QString noGrantText = QStringLiteral("电脑授权已失效，请重新输入 PIN");
    QString guardDevice;      // "knowledgeGuardDeviceId" of "security"
    int securityStatus = 200; // any other status fails "security" with securityError
    QString securityError = QStringLiteral("安全信息暂时无法读取");

    // The relay forgot the device's unlock (as after a dropped channel) while the device keeps
    // its grant: the row reports it resumable instead of unlocked.
    void suspend(const QString &device);
    // The row reports the device open (unlocked) or closed; nothing is pushed.
    void setUnlocked(const QString &device, bool unlocked);
    // Pushes "accessLocked" / "accessChanged" for the device (the row is locked first).
    void pushLocked(const QString &device);
    void pushChanged(const QString &device);

    // The grant "pinUnlock" and "pinResume" answer for the device now.
    QJsonObject grantFor(const QString &device);

private:
    QJsonObject *row(const QString &device);

    FakeService &m_service;
    FakeAccount &m_account;
    QHash<QString, Computer> m_computers;
    std::map<QString, FakeDevice> m_devices;
};
