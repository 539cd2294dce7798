#pragma once
// One account on the fake service: its session endpoints ("me", "login", "register",
// "logout"), its devices pushed on every new channel, and their thread lists answered to
// "list" and pushed as events. Tests edit the public fields and push again.

#include "FakeService.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class FakeAccount : public QObject
{
    Q_OBJECT

public:
    explicit FakeAccount(FakeService &service, QObject *parent = nullptr);

    QString name = QStringLiteral("测试账号");
    QString password = QStringLiteral("密 码");
    QString invitationCode = QStringLiteral("INVITE-7");
    QByteArray cookie = "fake-session-1";
    bool sessionValid = true; // "me" with the cookie answers 200, else 401
    int logoutStatus = 200;   // any other status fails the logout
    bool pushDevicesOnConnect = true;

    QList<QJsonObject> devices;                 // rows of the "devices" event
    QHash<QString, QList<QJsonObject>> threads; // per device, the whole thread list
    QHash<QString, QJsonValue> providers;       // per device, "providers" of replies (absent: both agents)

    // A device row; unlocked means the relay reports "pinUnlocked".
    static QJsonObject device(const QString &id, const QString &name, bool online = true,
                              bool unlocked = true, const QString &role = QStringLiteral("owner"));
    static QJsonObject thread(const QString &id, const QString &title, const QJsonObject &extra = {});
    // `count` threads "t0".."t<count-1>" titled "会话 N".
    static QList<QJsonObject> numberedThreads(int count, const QString &prefix = QStringLiteral("t"));

    void pushDevices();
    void pushThreads(const QString &device);
    // What "list" answers: the first `limit` threads, "hasMore" and "providers".
    QJsonObject listReply(const QString &device, int limit) const;

private:
    FakeService &m_service;
};
