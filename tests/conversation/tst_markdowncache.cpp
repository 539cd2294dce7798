/*
 * Runs CostLimitedCache with small limits, the number of entries first and the total cost second,
 * and checks which keys are left after each insert. A lookup with value() counts as a use, so the
 * order of lookups in a test decides what is dropped next. The last test fills and clears the
 * caches shared by the whole process.
 */
#include "conversation/CostLimitedCache.h"
#include "conversation/markdown/MarkdownCache.h"
#include "conversation/markdown/MarkdownParser.h"
#include "conversation/transcript/MessageImageCache.h"

#include <QImage>
#include <QTest>

// Both limits of the cost- and count-limited cache, and the clearing of the process-wide caches.
class TestMarkdownCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Costs add up to 4 of 1000, so only the limit of three entries acts. Looking up "a" leaves
    // "b" as the oldest.
    void countLimitDropsLeastRecentlyUsed()
    {
        CostLimitedCache<QString, int> cache(3, 1000);
        cache.insert("a", 1, 1);
        cache.insert("b", 2, 1);
        cache.insert("c", 3, 1);
        QVERIFY(cache.value("a")); // now the most recently used
        cache.insert("d", 4, 1);
        QCOMPARE(cache.count(), 3);
        QVERIFY(!cache.value("b"));
        QCOMPARE(*cache.value("a"), 1);
        QCOMPARE(*cache.value("d"), 4);
    }

    // 6 + 6 is over 10, so "a" goes. An entry of cost 11 could never fit, and trying it must not
    // push out "b".
    void costLimitHolds()
    {
        CostLimitedCache<QString, int> cache(100, 10);
        cache.insert("a", 1, 6);
        cache.insert("b", 2, 6);
        QVERIFY(!cache.value("a"));
        QVERIFY(cache.value("b"));
        cache.insert("huge", 3, 11); // dearer than the whole cache: not kept
        QVERIFY(!cache.value("huge"));
        QVERIFY(cache.value("b"));
    }

    void costLimitDropsAsManyAsNeeded()
    {
        CostLimitedCache<QString, int> cache(100, 10);
        cache.insert("a", 1, 3);
        cache.insert("b", 2, 3);
        cache.insert("c", 3, 3);
        QVERIFY(cache.value("a")); // b is now the least recently used, then c
        // 9 + 7 = 16; dropping "b" gives 13 and dropping "c" gives 10, which is allowed, so "a"
        // stays.
        cache.insert("d", 4, 7);
        QVERIFY(!cache.value("b"));
        QVERIFY(!cache.value("c"));
        QVERIFY(cache.value("a"));
        QCOMPARE(cache.totalCost(), 10);
    }

    void replacingAKeyReplacesItsCost()
    {
        CostLimitedCache<QString, int> cache(2, 10);
        cache.insert("a", 1, 8);
        cache.insert("a", 2, 2);
        // This fits only if the first cost of "a" is no longer counted: 2 + 8 = 10, not 8 + 2 + 8
        // = 18.
        cache.insert("b", 3, 8);
        QCOMPARE(*cache.value("a"), 2);
        QCOMPARE(cache.totalCost(), 10);
        QCOMPARE(cache.count(), 2);
    }

    void sharedCachesClear()
    {
        MarkdownCache::blockCache().insert("**b**", MarkdownParser::parse("b"), 10);
        MarkdownCache::inlineCache().insert("*i*", InlineText{"i", {}, {}}, 10);
        MessageImageCache::shared().insertThumbnail("data:image/png;base64,AA==",
                                                    QImage(4, 4, QImage::Format_ARGB32));
        // Shows that the insert took effect, so the zero after clear() means something.
        QCOMPARE(MessageImageCache::shared().count(), 1);
        MarkdownCache::clearCaches();
        MessageImageCache::shared().clear();
        QCOMPARE(MarkdownCache::blockCache().count(), 0);
        QCOMPARE(MarkdownCache::inlineCache().count(), 0);
        QCOMPARE(MessageImageCache::shared().count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMarkdownCache)
#include "tst_markdowncache.moc"
