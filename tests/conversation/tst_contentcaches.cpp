/*
 * Checks that parsed Markdown and message thumbnails are dropped when access to message content
 * ends, and kept otherwise. Each test gets a new StoreHarness and puts entries into the shared
 * caches by hand. ContentCaches::follow() ties a store to them; after that, the store's own calls
 * are what should empty them.
 */
#include "conversation/ContentCaches.h"
#include "conversation/markdown/MarkdownCache.h"
#include "conversation/markdown/MarkdownParser.h"
#include "conversation/transcript/MessageImageCache.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/StoreHarness.h"
#include "support/TaskProbe.h"

#include <QImage>
#include <QTest>
#include <memory>

// The content caches follow a signed-in store: whatever ends the access to message content
// empties them before the store goes on; the store's ordinary moves keep them.
class TestContentCaches : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreHarness> harness;

    // Puts one entry in each of the three caches that empty() counts.
    static void fill()
    {
        MarkdownCache::blockCache().insert(QStringLiteral("**工作站上的回答**"),
                                           MarkdownParser::parse(QStringLiteral("工作站上的回答")), 10);
        MarkdownCache::inlineCache().insert(QStringLiteral("*行内*"),
                                            InlineText{QStringLiteral("行内"), {}, {}}, 10);
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        MessageImageCache::shared().insertThumbnail(QStringLiteral("data:image/png;base64,AA=="), image);
    }
    // True only when all three are empty, so !empty() proves no more than that at least one entry
    // survived.
    static bool empty()
    {
        return MarkdownCache::blockCache().count() == 0 && MarkdownCache::inlineCache().count() == 0 &&
               MessageImageCache::shared().count() == 0;
    }

private Q_SLOTS:
    void initTestCase() { durations::setScale(1.0); }
    void init() { harness = std::make_unique<StoreHarness>(); }
    void cleanup()
    {
        // The caches are static and outlive the harness, so they are cleared by hand; otherwise
        // entries kept by one test would reach the next.
        harness.reset();
        ContentCaches::clear();
    }

    void accessEnds_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("computer locked") << "lock";
        QTest::newRow("access dropped on this side") << "drop";
        QTest::newRow("signed out") << "logout";
        QTest::newRow("session expired") << "expire";
    }
    void accessEnds()
    {
        QFETCH(QString, event);
        Store *store = harness->readyStore(true);
        QVERIFY(store);
        ContentCaches::follow(store);

        // Moving around keeps what was parsed.
        fill();
        store->chooseDevice(QStringLiteral("d2"));
        store->chooseDevice(QStringLiteral("d1"));
        QVERIFY(!empty());

        // Sampled inside the signal, because a listener must already find the caches empty. It
        // starts as false, so a signal that never comes fails the test too.
        bool emptyAtSignal = false;
        connect(store, &Store::contentAccessEnded, this, [&] { emptyAtSignal = empty(); });
        if (event == "lock") {
            const auto locking = probe(store->lock(QStringLiteral("d1")));
            QTRY_VERIFY(locking->done);
        } else if (event == "drop") {
            // d1 was chosen last, so losing access to a computer that is not the current one
            // empties the caches as well.
            store->lockAccess(QStringLiteral("d2"), false);
        } else if (event == "logout") {
            store->logout();
        } else {
            store->expireSession();
        }
        QVERIFY(empty());
        QVERIFY(emptyAtSignal);
    }

    void unfollowedStoreLeavesTheCaches()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        fill();
        // The same call as in the "drop" case; without follow() it leaves the entries alone.
        store->lockAccess(QStringLiteral("d1"), false);
        QVERIFY(!empty());
    }
};

QTEST_MAIN(TestContentCaches)
#include "tst_contentcaches.moc"
