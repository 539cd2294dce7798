/*
 * Exercises ThreadCatalogue without a store or a service: lists are JSON literals handed straight
 * to accept or land, so results are there at once and no waiting is needed. A fetch goes through
 * startFetch, optionally land with the reply, and then finish, which frees the device for its next
 * fetch. Each test builds its own catalogue, so no state passes between them.
 */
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
    // Text that is not valid JSON gives an empty object and no error, so a typo in a literal shows
    // up as a list without threads.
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
        // Of the five rows, the second has no id, the third has an empty one and the fifth repeats
        // t1, which leaves t1 and t2 in the order of the list.
        QCOMPARE(ids(catalogue.accept("d1", list)), (QStringList{"t1", "t2"}));
        // The first of two rows with the same id wins; the later title "重复的" is not merged in.
        QCOMPARE(catalogue.rowsOf("d1").first().title, QString("第一个"));
        QVERIFY(catalogue.hasMore("d1"));
        // A device that was never listed answers false, so callers may ask without checking for it
        // first.
        QVERIFY(!catalogue.hasMore("d2"));
    }

    void agentsOfAList_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QList<Agent>>("agents");
        QTest::newRow("named") << QByteArray(R"({"threads":[],"providers":["codex","claude"]})")
                               << QList<Agent>{Agent::Codex, Agent::Claude};
        // An empty array is taken at its word: the computer offers no agents. Only a missing or
        // unusable "providers" falls back to Codex.
        QTest::newRow("none named") << QByteArray(R"({"threads":[],"providers":[]})") << QList<Agent>{};
        QTest::newRow("missing") << QByteArray(R"({"threads":[]})") << QList<Agent>{Agent::Codex};
        QTest::newRow("not a list") << QByteArray(R"({"threads":[],"providers":"claude"})")
                                    << QList<Agent>{Agent::Codex};
        QTest::newRow("none readable")
            << QByteArray(R"({"threads":[],"providers":[1,null]})") << QList<Agent>{Agent::Codex};
        // Names are matched exactly, so "Codex" is skipped just like "gemini" and only claude
        // remains.
        QTest::newRow("unknown names skipped")
            << QByteArray(R"({"threads":[],"providers":["gemini","claude","Codex"]})")
            << QList<Agent>{Agent::Claude};
        // When skipping leaves nothing, the result is the Codex fallback and not the empty list
        // that an empty array gives.
        QTest::newRow("only unknown names")
            << QByteArray(R"({"threads":[],"providers":["gemini"]})") << QList<Agent>{Agent::Codex};
    }
    void agentsOfAList()
    {
        QFETCH(QByteArray, list);
        QFETCH(QList<Agent>, agents);
        ThreadCatalogue catalogue;
        catalogue.accept("d1", parse(list));
        // Holds for each row of the table, including the fallbacks and the empty list: once a list
        // is accepted, the device has an agents entry.
        QVERIFY(catalogue.listsAgents("d1"));
        QCOMPARE(catalogue.agents().value("d1"), agents);
    }

    void onePageInFlightGrowingToTheLargest()
    {
        ThreadCatalogue catalogue;
        const auto first = catalogue.startFetch("d1", false);
        QVERIFY(first);
        QCOMPARE(first->fields().value("deviceId").toString(), QString("d1"));
        // Without growth the first page asks for 15 threads.
        QCOMPARE(first->fields().value("limit").toInt(), 15);
        QVERIFY(!catalogue.startFetch("d1", true)); // one in flight: nothing changes
        // The refused call asked for growth, yet the size stays at 15. Growing here would let the
        // size run ahead of what was really requested.
        QCOMPARE(catalogue.pageSize("d1"), 15);
        const auto second = catalogue.startFetch("d2", true);
        QVERIFY(second);
        // Growth applies even to a device's first fetch, so d2 starts at 30 instead of 15. Its
        // fetch is allowed while d1 is busy because the limit of one is per device.
        QCOMPARE(second->limit, 30);
        QVERIFY(catalogue.loading());
        catalogue.finish(*first);
        // loading covers all devices: d1 is finished, but d2 still keeps it true.
        QVERIFY(catalogue.loading());
        catalogue.finish(*second);
        QVERIFY(!catalogue.loading());
        // Each fetch is finished before the next starts, otherwise startFetch would return
        // nothing. Growth has to stop exactly at largestPage, however often more is asked for.
        for (int i = 0; i < 20; ++i) {
            const auto next = catalogue.startFetch("d2", true);
            QVERIFY(next);
            catalogue.finish(*next);
        }
        QCOMPARE(catalogue.pageSize("d2"), ThreadCatalogue::largestPage);
    }

    // A list is taken only while nothing changed the device's rows since it was asked for and
    // the store still wants it; either way it stays in flight until it is finished.
    void listLandsOnlyWhereItWasAsked_data()
    {
        // Names what happens between startFetch and land; "unwanted" is no edit but is passed to
        // land as its last argument.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("taken");
        QTest::newRow("nothing") << "" << true;
        QTest::newRow("a row renamed") << "rename" << false;
        QTest::newRow("a row archived") << "remove" << false;
        QTest::newRow("a pushed list") << "invalidate" << false;
        QTest::newRow("the store no longer wants it") << "unwanted" << false;
        // Changes are tracked per device, so invalidating d2 does not make the list asked for d1
        // stale.
        QTest::newRow("another device changed") << "other" << true;
    }
    void listLandsOnlyWhereItWasAsked()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, taken);
        ThreadCatalogue catalogue;
        // Accepted before the fetch starts, so this list does not itself count as a change made in
        // the meantime.
        catalogue.accept("d1", parse(R"({"threads":[{"id":"t1","title":"旧标题"},{"id":"t2"}]})"));
        const auto fetch = catalogue.startFetch("d1", false);
        QVERIFY(fetch);
        if (meanwhile == "rename")
            QVERIFY(catalogue.updateThread("d1", "t1", QJsonObject{{"title", "新标题"}}));
        else if (meanwhile == "remove")
            QVERIFY(catalogue.removeThread("d1", "t1"));
        else if (meanwhile == "invalidate")
            catalogue.invalidate("d1");
        else if (meanwhile == "other")
            catalogue.invalidate("d2");
        const auto rows = catalogue.land(*fetch, parse(R"({"threads":[{"id":"t3"}],"hasMore":true})"),
                                         meanwhile != "unwanted");
        // An empty optional means the list was refused, which is different from a list that was
        // taken but has no rows.
        QCOMPARE(rows.has_value(), taken);
        QCOMPARE(ids(catalogue.rowsOf("d1")).contains("t3"), taken);
        // The first list had no "hasMore", which reads as false. It can only have become true if
        // the new list was taken as a whole.
        QCOMPARE(catalogue.hasMore("d1"), taken);
        QVERIFY(catalogue.loading());
        catalogue.finish(*fetch);
        QVERIFY(!catalogue.loading());
    }

    void editsKeepTheRowsId()
    {
        ThreadCatalogue catalogue;
        catalogue.accept("d1", parse(R"({"threads":[{"id":"t1","title":"旧标题"},{"id":"t2"}]})"));
        // The edit is merged into the row except for its "id". If that were taken over, the row
        // could no longer be found as t1 by the calls below.
        QVERIFY(catalogue.updateThread("d1", "t1", QJsonObject{{"title", "新标题"}, {"id", "别的标识"}}));
        QCOMPARE(ids(catalogue.rowsOf("d1")), (QStringList{"t1", "t2"})); // the id stays
        QCOMPARE(catalogue.rowsOf("d1").first().title, QString("新标题"));
        QVERIFY(catalogue.removeThread("d1", "t1"));
        // The result tells whether a row was really removed, so repeating the call gives false.
        QVERIFY(!catalogue.removeThread("d1", "t1"));
        QCOMPARE(ids(catalogue.rowsOf("d1")), QStringList{"t2"});
        QVERIFY(!catalogue.updateThread("d9", "t1", QJsonObject{{"title", "x"}}));
    }

    void activityPagesOnWhileThePageMayGrow()
    {
        ThreadCatalogue catalogue;
        QVERIFY(!catalogue.pagesOn("d1")); // nothing listed yet
        catalogue.accept("d1", parse(R"({"threads":[],"hasMore":true})"));
        QVERIFY(catalogue.pagesOn("d1"));
        // hasMore stays true throughout, so only the page size can end the paging. Finishing each
        // fetch at once keeps startFetch from returning nothing, which is dereferenced here
        // unchecked.
        while (catalogue.pageSize("d1") < ThreadCatalogue::largestPage)
            catalogue.finish(*catalogue.startFetch("d1", true));
        QVERIFY(!catalogue.pagesOn("d1")); // the largest page asked for: no further one
        catalogue.accept("d2", parse(R"({"threads":[],"hasMore":false})"));
        QVERIFY(!catalogue.pagesOn("d2"));
    }

    void forgettingDevices()
    {
        ThreadCatalogue catalogue;
        // "d10" begins with "d1", so forgetting d1 by prefix instead of by the whole id would take
        // d10 with it.
        for (const char *device : {"d1", "d10", "d2"})
            catalogue.accept(device, parse(R"({"threads":[{"id":"t1"}],"hasMore":true})"));
        QVERIFY(catalogue.forget("d1"));
        QVERIFY(!catalogue.forget("d1"));
        QVERIFY(catalogue.holds("d10"));
        // Drops d10 and keeps d2. The second call finds nothing left to drop and says so with
        // false.
        QVERIFY(catalogue.forgetExcept({"d2"}));
        QVERIFY(!catalogue.forgetExcept({"d2"}));
        QCOMPARE(catalogue.rows().keys(), QStringList{"d2"});
        // Agents are dropped together with the rows, so no forgotten device lingers in either map.
        QCOMPARE(catalogue.agents().keys(), QStringList{"d2"});
        catalogue.clear();
        QVERIFY(catalogue.rows().isEmpty() && catalogue.agents().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestThreadCatalogue)
#include "tst_threadcatalogue.moc"
