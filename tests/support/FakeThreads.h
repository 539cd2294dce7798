#pragma once
// The computer's side of conversations, on top of a FakeService: each thread keeps its turns
// and a revision. "subscribe" is answered and followed by a "state" event with the last page
// of turns; changes are pushed as "stateDelta" events against the previous revision;
// "conversationPage" returns older turns by cursor; "send" and "create" add a turn (and a
// thread) with progress packets; "readFile" serves scripted files; "projects" and "models"
// list the computer's choices. Tests change the public fields or script the service directly
// (its newest handler wins) for anything unusual.

#include "FakeService.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class FakeThreads : public QObject
{
    Q_OBJECT

public:
    struct Thread
    {
        QJsonObject state; // thread-level keys ("status", "model", ...), without "turns"
        QList<QJsonObject> turns;
        int revision = 1;
        int window = 0; // index of the first turn the client was sent (by state or page)
    };
    struct File
    {
        QString name;
        QByteArray data;
    };

    explicit FakeThreads(FakeService &service, QObject *parent = nullptr);

    QHash<QString, Thread> threads; // by "device|thread"; created on first use
    bool stateOnSubscribe = true;   // push the state after answering "subscribe"
    int createdCount = 0;           // threads made by "create"
    // Thread-level keys a Codex thread made by "create" starts with, as its computer reports
    // them (e.g. "permissionType"); none unless a test sets them.
    QJsonObject createdCodexState;
    QHash<QString, File> files; // "readFile" by href
    QList<QJsonObject> projects{QJsonObject{{QStringLiteral("id"), QStringLiteral("p1")}},
                                QJsonObject{{QStringLiteral("id"), QStringLiteral("p2")}}};
    QList<QJsonObject> models{QJsonObject{{QStringLiteral("id"), QStringLiteral("gpt-5")},
                                          {QStringLiteral("defaultEffort"), QStringLiteral("medium")}},
                              QJsonObject{{QStringLiteral("id"), QStringLiteral("gpt-5-mini")},
                                          {QStringLiteral("defaultEffort"), QStringLiteral("low")}}};

    Thread &thread(const QString &device, const QString &id);
    static QString revisionText(int revision) { return QStringLiteral("r%1").arg(revision); }

    // A turn with one user message and one agent reply.
    static QJsonObject turn(const QString &id, const QString &user, const QString &agent);
    // Fills a thread with `count` turns "<prefix>0".. each with two items.
    void fill(const QString &device, const QString &id, int count,
              const QString &prefix = QStringLiteral("u"));

    // The full state event of the last `pageSize` turns (all when 0).
    QJsonObject stateEvent(const QString &device, const QString &id, int pageSize = 40) const;
    void pushState(const QString &device, const QString &id, int pageSize = 40);
    // Adds or replaces one turn, bumps the revision and pushes the delta.
    void upsert(const QString &device, const QString &id, const QJsonObject &turn);
    // The delta event that took the thread from `revision - 1` to its current revision,
    // upserting `turns` (pushed by upsert; tests push altered copies to try refusals).
    QJsonObject deltaEvent(const QString &device, const QString &id, const QList<QJsonObject> &turns) const;
    QJsonObject sync(const QString &device, const QString &id, int firstTurn) const;

private:
    FakeService &m_service;
};
