#pragma once
// The computer's and the service's side of thread management, history and sharing, on top of
// a FakeAccount: "open", "pin", "read", "archive", "unarchive", "rename", "section" and
// "history" on the channel, "pair", "shares" and "revoke" over HTTP. Commands change the
// account's thread lists as a computer would, send their scripted progress packets at once and
// then their result, or hold the result until release() so a test can look at a running job.

#include "FakeAccount.h"
#include "FakeService.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class FakeManagement : public QObject
{
    Q_OBJECT

public:
    FakeManagement(FakeService &service, FakeAccount &account, QObject *parent = nullptr);

    QHash<QString, QList<QJsonObject>> progress; // per action: packets sent before the result
    QHash<QString, QString> warnings;            // per action: "warning" of the result
    QHash<QString, QString> failures;            // per action: an error instead of the result
    QSet<QString> held;                          // actions whose result waits for release()
    QJsonValue opened = true;                    // "opened" of "unarchive" results; Undefined: absent

    QHash<QString, QList<QJsonObject>> archived; // per device: archived thread rows
    int historyPage = 15;                        // rows per "history" reply

    QJsonValue pairCode = QStringLiteral("K7Q2-9XLM"); // "code" of "pair"; Undefined: absent
    QHash<QString, QList<QJsonObject>> shares;         // per device: rows {"name", "role"}

    // A progress packet with the given phase and, when set, "estimateEndAt".
    static QJsonObject phase(const QString &name, const QJsonValue &estimateEndAt = QJsonValue::Undefined);

    // Answers every held command of `action`, applying it to the account now. Returns how many.
    int release(const QString &action);
    int heldCount(const QString &action) const;

private:
    // The result of one command, with the account changed accordingly; an error text instead
    // when the computer refuses.
    QJsonObject apply(const QString &action, const QJsonObject &request, QString &error);
    QJsonObject history(const QJsonObject &request) const;
    QList<QJsonObject> *threadsOf(const QString &device);

    FakeService &m_service;
    FakeAccount &m_account;
    QList<QPair<QString, QJsonObject>> m_held; // action, request
};
