#pragma once
// The local test service as a newcomer meets it (orvane_fake_service, started as the README
// says), and as the scenario test that follows the README drives it: one account "u" / "p"
// with two computers that unlock with the PIN 0123. 工作站 holds a thread with markdown, code,
// a table, tool runs, pictures and an open question of the agent; a running turn that can be
// stopped; a long thread whose older pages load as the reader scrolls up; and a Claude thread.
// 笔记本 (locked until the PIN) holds a Codex and a Claude thread. Sends are answered (the agent
// replies a moment later), stops end the running turn, answers close their question; the
// knowledge library is the knowledge tests' example. Codex threads report the sandbox they run
// in, as computers do ("permissionType": may write in the workspace), until full access is
// asked for; a thread started from the client runs with full access. Everything else is the
// fake service's.

#include "FakeAccess.h"
#include "FakeAccount.h"
#include "FakeKnowledge.h"
#include "FakeService.h"
#include "FakeThreads.h"

#include <QObject>
#include <QString>

class LocalService : public QObject
{
    Q_OBJECT

public:
    static inline const QString accountName = QStringLiteral("u");
    static inline const QString password = QStringLiteral("p");
    static inline const QString pin = QStringLiteral("0123");
    // The thread that shows the most: markdown, code, a table, tool runs, pictures, a question.
    static inline const QString showcaseThread = QStringLiteral("t1");

    // `agentDelayMs`: how long the agent takes to reply to a message.
    explicit LocalService(int agentDelayMs = 1500, QObject *parent = nullptr);

    // Listens on 127.0.0.1 (0: an ephemeral port).
    bool listen(quint16 port) { return service.listen(port); }

    FakeService service;
    FakeAccount account{service};
    FakeAccess access{service, account};
    FakeThreads threads{service};
    FakeKnowledge knowledge{service};

private:
    void fillConversations();
    // A message of the user went to `thread`: its turn runs, and the agent answers after the delay.
    void startTurn(const QString &device, const QString &thread, const QString &text);
    void finishTurn(const QString &device, const QString &thread, const QString &turn, const QString &reply);
    // The running turn of `thread` stopped; false when none ran.
    bool stopTurn(const QString &device, const QString &thread);
    // Marks the question `question` of `thread` answered; false when there is no such open question.
    bool answerQuestion(const QString &device, const QString &thread, const QString &question,
                        const QString &answer);

    int m_agentDelayMs;
    int m_sent = 0;
};
