#include "store/ThreadCatalogue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// The thread catalogue's bookkeeping on its own: rows and agents taken from a list, pages in
// flight and their growth, the versions that drop stale lists, and the edits made here.
class TestThreadCatalogue : public QObject
{
    Q_OBJECT

private:
    static QJsonObject parse(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }
    static QStringList ids(const QList<Conversation> &rows)
    {
        QStringList result;
        for (const Conversation &row : rows)
            result << row.id;
        return result;
    }

private Q_SLOTS:
    void rowsWithoutIdOrRepeatedAreDropped()
    {
        const QJsonObject list = parse(R"({"threads":[{"id":"t1","title":"第一个"},{"title":"没有标识"},
            {"id":""},{"id":"t2"},{"id":"t1","title":"重复的"}],"hasMore":true})");
        ThreadCatalogue catalogue;
        QCOMPARE(ids(catalogue.accept("d1", list)), (QStringList{"t1", "t2"}));
        QCOMPARE(catalogue.rowsOf("d1").first().title, QString("第一个"));
        QVERIFY(catalogue.hasMore("d1"));
        QVERIFY(!catalogue.hasMore("d2"));
    }

    void agentsOfAList_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QList<Agent>>("agents");
        QTest::newRow("named") << QByteArray(R"({"threads":[],"providers":["codex","claude"]})")
                               << QList<Agent>{Agent::Codex, Agent::Claude};
        QTest::newRow("none named") << QByteArray(R"({"threads":[],"providers":[]})") << QList<Agent>{};
        QTest::newRow("missing") << QByteArray(R"({"threads":[]})") << QList<Agent>{Agent::Codex};
        QTest::newRow("not a list") << QByteArray(R"({"threads":[],"providers":"claude"})")
                                    << QList<Agent>{Agent::Codex};
        QTest::newRow("none readable")
            << QByteArray(R"({"threads":[],"providers":[1,null]})") << QList<Agent>{Agent::Codex};
        QTest::newRow("unknown names skipped")
            << QByteArray(R"({"threads":[],"providers":["gemini","claude","Codex"]})")
            << QList<Agent>{Agent::Claude};
        QTest::newRow("only unknown names")
            << QByteArray(R"({"threads":[],"providers":["gemini"]})") << QList<Agent>{Agent::Codex};
    }
    void agentsOfAList()
    {
        QFETCH(QByteArray, list);
        QFETCH(QList<Agent>, agents);
        ThreadCatalogue catalogue;
        catalogue.accept("d1", parse(list));
        QVERIFY(catalogue.listsAgents("d1"));
        QCOMPARE(catalogue.agents().value("d1"), agents);
    }

    void onePageInFlightGrowingToTheLargest()
    {
        ThreadCatalogue catalogue;
        QVERIFY(catalogue.startLoad("d1", false));
        QCOMPARE(catalogue.pageSize("d1"), 15);
        QVERIFY(!catalogue.startLoad("d1", true)); // one in flight: nothing changes
        QCOMPARE(catalogue.pageSize("d1"), 15);
        QVERIFY(catalogue.startLoad("d2", true));
        QVERIFY(catalogue.loading());
        catalogue.finishLoad("d1");
        QVERIFY(catalogue.loading());
        catalogue.finishLoad("d2");
        QVERIFY(!catalogue.loading());
        QCOMPARE(catalogue.pageSize("d2"), 30);
        for (int i = 0; i < 20; ++i) {
            QVERIFY(catalogue.startLoad("d2", true));
            catalogue.finishLoad("d2");
        }
        QCOMPARE(catalogue.pageSize("d2"), ThreadCatalogue::largestPage);
    }

    void editsBumpTheVersion()
    {
        ThreadCatalogue catalogue;
        catalogue.accept("d1", parse(R"({"threads":[{"id":"t1","title":"旧标题"},{"id":"t2"}]})"));
        const int asked = catalogue.version("d1");
        QVERIFY(catalogue.updateThread("d1", "t1", QJsonObject{{"title", "新标题"}, {"id", "别的标识"}}));
        QCOMPARE(ids(catalogue.rowsOf("d1")), (QStringList{"t1", "t2"})); // the id stays
        QCOMPARE(catalogue.rowsOf("d1").first().title, QString("新标题"));
        QVERIFY(catalogue.version("d1") != asked); // a list asked for before is stale now
        QVERIFY(catalogue.removeThread("d1", "t1"));
        QVERIFY(!catalogue.removeThread("d1", "t1"));
        QCOMPARE(ids(catalogue.rowsOf("d1")), QStringList{"t2"});
        QVERIFY(!catalogue.updateThread("d9", "t1", QJsonObject{{"title", "x"}}));
    }

    void forgettingDevices()
    {
        ThreadCatalogue catalogue;
        for (const char *device : {"d1", "d10", "d2"})
            catalogue.accept(device, parse(R"({"threads":[{"id":"t1"}],"hasMore":true})"));
        QVERIFY(catalogue.forget("d1"));
        QVERIFY(!catalogue.forget("d1"));
        QVERIFY(catalogue.holds("d10"));
        QVERIFY(catalogue.forgetExcept({"d2"}));
        QVERIFY(!catalogue.forgetExcept({"d2"}));
        QCOMPARE(catalogue.rows().keys(), QStringList{"d2"});
        QCOMPARE(catalogue.agents().keys(), QStringList{"d2"});
        catalogue.clear();
        QVERIFY(catalogue.rows().isEmpty() && catalogue.agents().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestThreadCatalogue)
#include "tst_threadcatalogue.moc"
