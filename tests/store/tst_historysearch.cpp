#include "store/HistorySearch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// The history search's bookkeeping on its own: pages added in order without repeats, the
// offset of the next page, and pages of a search that moved on dropped while the loading
// state still ends.
class TestHistorySearch : public QObject
{
    Q_OBJECT

private:
    static QJsonObject page(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }
    static QStringList ids(const HistorySearch &search)
    {
        QStringList result;
        for (const Conversation &row : search.rows())
            result << row.id;
        return result;
    }

private Q_SLOTS:
    void pagesAddUpWithoutRepeats()
    {
        HistorySearch search;
        QSignalSpy changed(&search, &HistorySearch::changed);
        const auto first = search.start(false);
        QCOMPARE(first.offset, 0);
        QVERIFY(search.loading());
        search.land(first, page(R"({"threads":[{"id":"t1","title":"部署脚本"},{"title":"无标识"},{"id":"t2"}],
                    "hasMore":true})"),
                    true);
        QCOMPARE(ids(search), (QStringList{"t1", "t2"}));
        QVERIFY(search.more());
        QVERIFY(!search.loading());

        // The list shifted between pages: t2 comes again and is not listed twice.
        const auto second = search.start(true);
        QCOMPARE(second.offset, 3); // what the computer sent, dropped rows included
        search.land(second, page(R"({"threads":[{"id":"t2"},{"id":"t3"}],"hasMore":false})"), true);
        QCOMPARE(ids(search), (QStringList{"t1", "t2", "t3"}));
        QVERIFY(!search.more());

        // A new search starts from nothing.
        const auto fresh = search.start(false);
        QCOMPARE(fresh.offset, 0);
        QVERIFY(search.rows().isEmpty());
        QCOMPARE(changed.size(), 6);
    }

    void pageOfASearchThatMovedOn_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<bool>("loadingAfter");
        QTest::newRow("a newer search overtook it") << "newer search" << true;
        QTest::newRow("device or agent changed") << "invalidated" << false;
        QTest::newRow("selection moved during the load") << "deselected" << false;
        QTest::newRow("panel closed") << "ended" << false;
    }
    void pageOfASearchThatMovedOn()
    {
        QFETCH(QString, moved);
        QFETCH(bool, loadingAfter);
        HistorySearch search;
        const auto ticket = search.start(false);
        bool stillSelected = true;
        if (moved == "newer search")
            search.start(false); // still loading: its own page has not come
        else if (moved == "invalidated")
            search.invalidate();
        else if (moved == "deselected")
            stillSelected = false;
        else
            search.end();
        const QJsonObject reply = page(R"({"threads":[{"id":"t1"}],"hasMore":true})");
        search.land(ticket, reply, stillSelected);
        QVERIFY(search.rows().isEmpty());
        QVERIFY(!search.more());
        QCOMPARE(search.loading(), loadingAfter);

        // Its failure is not shown either, and ends the loading state the same way.
        HistorySearch failing;
        const auto failed = failing.start(false);
        if (moved == "newer search")
            failing.start(false);
        else if (moved == "invalidated")
            failing.invalidate();
        else if (moved == "ended")
            failing.end();
        QCOMPARE(failing.isCurrent(failed), moved == "deselected");
        failing.fail(failed);
        QCOMPARE(failing.loading(), loadingAfter);
    }

    void clearingRowsKeepsTheSearch()
    {
        HistorySearch search;
        const auto ticket = search.start(false);
        search.land(ticket, page(R"({"threads":[{"id":"t1"}],"hasMore":true})"), true);
        QSignalSpy changed(&search, &HistorySearch::changed);
        search.clearRows();
        search.clearRows();
        QCOMPARE(changed.size(), 1);
        QVERIFY(search.rows().isEmpty());
        QCOMPARE(search.start(true).offset, 1);
    }
};

QTEST_GUILESS_MAIN(TestHistorySearch)
#include "tst_historysearch.moc"
