/*
 * Checks three conversions: a thread id to its agent, a wire name to an optional agent and back,
 * and an agent to its display name. Qt Test calls each _data slot first, then runs the slot of the
 * same name once per row, with QFETCH reading the columns by name. The two lookups treat unknown
 * input differently: a thread id falls back to Codex, while an unknown wire name gives no agent.
 */
#include "model/Agent.h"

#include <QTest>

// The agent of a thread id and the agents' names on the wire: what requests, draft keys and
// list replies depend on byte for byte.
class TestAgent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ofThread_data()
    {
        QTest::addColumn<QString>("thread");
        QTest::addColumn<Agent>("agent");
        QTest::newRow("claude prefix") << "claude:7f3a" << Agent::Claude;
        QTest::newRow("prefix alone") << "claude:" << Agent::Claude;
        // The colon is part of the prefix, so a bare "claude" falls back to Codex.
        QTest::newRow("no colon") << "claude" << Agent::Codex;
        QTest::newRow("capitalised") << "Claude:7f3a" << Agent::Codex;
        QTest::newRow("prefix later in the id") << "x-claude:7f3a" << Agent::Codex;
        QTest::newRow("codex id") << "019a-77" << Agent::Codex;
        QTest::newRow("empty") << "" << Agent::Codex;
    }
    void ofThread()
    {
        QFETCH(QString, thread);
        QFETCH(Agent, agent);
        QCOMPARE(agentOfThread(thread), agent);
    }

    void fromWire_data()
    {
        QTest::addColumn<QString>("name");
        // Rows must stream exactly this type, hence the spelled-out std::optional<Agent> even for
        // no agent.
        QTest::addColumn<std::optional<Agent>>("agent");
        QTest::newRow("codex") << "codex" << std::optional<Agent>(Agent::Codex);
        QTest::newRow("claude") << "claude" << std::optional<Agent>(Agent::Claude);
        QTest::newRow("empty") << "" << std::optional<Agent>();
        QTest::newRow("upper case") << "CLAUDE" << std::optional<Agent>();
        // This is what displayName() returns for Codex; only the lower-case wire form may be read.
        QTest::newRow("display name") << "Codex" << std::optional<Agent>();
        QTest::newRow("padded") << " codex" << std::optional<Agent>();
        QTest::newRow("unknown agent") << "gpt" << std::optional<Agent>();
    }
    void fromWire()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<Agent>, agent);
        QVERIFY(agentFromWire(name) == agent);
        // A name that is read is written back exactly.
        if (agent)
            QCOMPARE(wireName(*agent), name);
    }

    void displayNames()
    {
        QCOMPARE(displayName(Agent::Codex), QString("Codex"));
        QCOMPARE(displayName(Agent::Claude), QString("Claude"));
    }
};

QTEST_GUILESS_MAIN(TestAgent)
#include "tst_agent.moc"
