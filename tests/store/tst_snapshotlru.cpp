/*
 * Feeds string keys with byte costs into a SnapshotLRU and checks which keys each insert returns
 * as evicted, oldest first. Every test builds its own cache, then reads the order, the costs or
 * the byte total to see that the bookkeeping agrees with the returned list.
 */
#include "store/SnapshotLRU.h"

#include <QTest>

// Eviction order and limits of the snapshot cache bookkeeping.
class TestSnapshotLRU : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void thirteenthKeyEvictsLeastRecent()
    {
        SnapshotLRU lru;
        for (int i = 0; i < 12; ++i)
            QVERIFY(lru.insert(QString::number(i), 100).isEmpty());
        lru.touch("0");
        // The touch moved "0" behind "11", so "1" is the oldest when the thirteenth key arrives.
        QCOMPARE(lru.insert("12", 100), QStringList{"1"});
        QCOMPARE(lru.costs.size(), 12);
        QCOMPARE(lru.order.first(), QString("2"));
    }

    void byteLimitIsInclusive_data()
    {
        QTest::addColumn<qint64>("second");
        QTest::addColumn<QStringList>("evicted");
        const qint64 limit = 24 * 1024 * 1024;
        QTest::newRow("exactly at limit") << limit - 1000 << QStringList();
        QTest::newRow("one byte over") << limit - 999 << QStringList{"a"};
        // A key too large by itself goes as well, after "a": the insert returns its own key and
        // the cache ends empty.
        QTest::newRow("alone over limit") << limit + 1 << QStringList{"a", "b"};
    }
    void byteLimitIsInclusive()
    {
        QFETCH(qint64, second);
        QFETCH(QStringList, evicted);
        SnapshotLRU lru;
        lru.insert("a", 1000);
        QCOMPARE(lru.insert("b", second), evicted);
        QVERIFY(lru.bytes() <= lru.maximumBytes);
    }

    void reinsertReplacesCostAndRecency()
    {
        SnapshotLRU lru(2, 1000);
        lru.insert("a", 100);
        lru.insert("b", 100);
        QVERIFY(lru.insert("a", 500).isEmpty());
        // The old cost of "a" is replaced, not added to: 500 + 100, not 700.
        QCOMPARE(lru.bytes(), 600);
        QCOMPARE(lru.order, (QStringList{"b", "a"}));
        QCOMPARE(lru.insert("c", 1), QStringList{"b"});
    }

    void retainForgetsRemovedKeys()
    {
        SnapshotLRU lru(2, 1000);
        lru.insert("a", 100);
        lru.insert("b", 100);
        lru.retain({"b"});
        QCOMPARE(lru.bytes(), 100);
        // If "a" still counted, "c" would be a third key in a cache of two and evict something.
        QVERIFY(lru.insert("c", 100).isEmpty());
        QCOMPARE(lru.order, (QStringList{"b", "c"}));
    }
};

QTEST_GUILESS_MAIN(TestSnapshotLRU)
#include "tst_snapshotlru.moc"
