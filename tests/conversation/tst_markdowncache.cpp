#include "conversation/MarkdownCache.h"
#include "conversation/MessageImageCache.h"

#include <QImage>
#include <QTest>

// Both limits of the process-wide caches and their clearing.
class TestMarkdownCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countLimitDropsLeastRecentlyUsed()
    {
        MarkdownCache cache(3, 1000);
        cache.insert("a", 1, 1);
        cache.insert("b", 2, 1);
        cache.insert("c", 3, 1);
        QVERIFY(cache.value("a")); // now the most recently used
        cache.insert("d", 4, 1);
        QCOMPARE(cache.count(), 3);
        QVERIFY(!cache.value("b"));
        QCOMPARE(cache.value("a")->toInt(), 1);
        QCOMPARE(cache.value("d")->toInt(), 4);
    }

    void costLimitHolds()
    {
        MarkdownCache cache(100, 10);
        cache.insert("a", 1, 6);
        cache.insert("b", 2, 6);
        QVERIFY(!cache.value("a"));
        QVERIFY(cache.value("b"));
        cache.insert("huge", 3, 11); // dearer than the whole cache: not kept
        QVERIFY(!cache.value("huge"));
    }

    void sharedCachesClear()
    {
        MarkdownCache::blockCache().insert("**b**", 1, 10);
        MarkdownCache::inlineCache().insert("*i*", 2, 10);
        MessageImageCache::shared().insertThumbnail("data:image/png;base64,AA==",
                                                    QImage(4, 4, QImage::Format_ARGB32));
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
