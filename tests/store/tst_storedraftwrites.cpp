#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Harnesses.h"

#include <QDir>
#include <QTest>

// The store's drafts with their writer held back, as a slow disk holds it: a message sent
// meanwhile leaves no draft behind once the writer catches up, and every way out of the
// composer (a lock, a logout, a thread switch, quitting) waits until what was typed is on disk.
class TestStoreDraftWrites : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ThreadsHarness> harness;
    static constexpr int generousMs = 60000;

    // The draft of `key` as a fresh repository with d1's key reads it from disk, without
    // waiting for any store's writer.
    std::optional<QString> stored(const QString &key) const
    {
        DraftRepository reader(harness->drafts.path());
        reader.setKey("d1", QByteArray(32, 'k'));
        for (const SavedDraft &saved : reader.load(harness->account->name).drafts)
            if (saved.key == key)
                return saved.text;
        return std::nullopt;
    }
    // A ready store with t1 open and its draft writer held with the write of `first` in hand.
    Store *typingWithTheWriterHeld(const QString &first)
    {
        harness->threads.fill("d1", "t1", 2);
        Store *store = harness->readyStore();
        if (!store)
            return nullptr;
        store->chooseThread(QString("t1"));
        if (!QTest::qWaitFor([store] { return store->snapshot().has_value() && store->metadataReady(); },
                             generousMs))
            return nullptr;
        store->draftRepository().holdWriter();
        store->setDraft(first);
        if (!QTest::qWaitFor([store] { return store->draftRepository().writerWaitingWithJob(); }, generousMs))
            return nullptr;
        return store;
    }

private Q_SLOTS:
    // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot drop
    // the channel on a loaded machine.
    void initTestCase() { durations::setScale(1.0); }
    void init() { harness = std::make_unique<ThreadsHarness>(); }
    void cleanup() { harness.reset(); }

    void sentDraftIsNotBroughtBack()
    {
        Store *store = typingWithTheWriterHeld("请");
        QVERIFY(store);
        store->setDraft("请检查登录日志");
        harness->service->reply("send", FakeService::Reply::ok());
        store->send();
        QTRY_COMPARE_WITH_TIMEOUT(store->notice(), QString("指令已接收"), generousMs);
        QCOMPARE(store->draft(), QString());
        // Sending went by without waiting: the first key's write is still in the writer's hand.
        QVERIFY(store->draftRepository().writerWaitingWithJob());

        store->draftRepository().releaseWriter();
        harness->settleDrafts();
        QCOMPARE(stored("d1|codex|t1"), std::nullopt);
        QVERIFY(harness->sealedFiles().isEmpty());
        store->chooseThread(QString("t2"));
        store->chooseThread(QString("t1"));
        QCOMPARE(store->draft(), QString());
    }

    void everyWayOutWaitsForTheWriter_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("lock") << "lock";
        QTest::newRow("logout") << "logout";
        QTest::newRow("thread switch") << "switch";
        QTest::newRow("quit") << "quit";
    }
    void everyWayOutWaitsForTheWriter()
    {
        QFETCH(QString, way);
        Store *store = typingWithTheWriterHeld("甲");
        QVERIFY(store);
        store->setDraft("甲乙丙：最后写下的一句");
        if (way == "lock")
            store->lock("d1");
        else if (way == "logout")
            store->logout();
        else if (way == "switch")
            store->chooseThread(QString("t2"));
        else
            delete store;
        QCOMPARE(stored("d1|codex|t1"), std::optional<QString>("甲乙丙：最后写下的一句"));
    }

    // The user quits right after a draft's write failed: quitting writes it again. When that
    // works the draft is on disk and the failure notice is gone; when it fails again the
    // failure is in the notice and the store says so (the window then stays open once).
    void quitRightAfterAFailedWrite_data()
    {
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("cleared, quit asked first") << true << false;
        QTest::newRow("cleared, store deleted at once") << true << true;
        QTest::newRow("still blocked") << false << false;
    }
    void quitRightAfterAFailedWrite()
    {
        QFETCH(bool, cleared);
        QFETCH(bool, deleted);
        const QString text = "甲乙丙：退出前写下的一句";
        Store *store = typingWithTheWriterHeld(text);
        QVERIFY(store);
        const QString path = harness->drafts.path() + "/" + DraftRepository::hash(harness->account->name) +
                             "/" + DraftRepository::hash("d1|codex|t1") + ".sealed";
        QVERIFY(QDir().mkpath(path + "/inside"));
        store->draftRepository().flush();
        QVERIFY2(store->notice().startsWith("草稿保存失败，请勿退出："), qPrintable(store->notice()));
        QCOMPARE(stored("d1|codex|t1"), std::nullopt);

        if (cleared)
            QVERIFY(QDir(path).removeRecursively());
        if (deleted) {
            delete store;
        } else {
            QCOMPARE(store->writeDraftsBeforeQuit(), cleared);
            if (cleared)
                QCOMPARE(store->notice(), QString());
            else
                QVERIFY2(store->notice().startsWith("草稿保存失败，请勿退出："), qPrintable(store->notice()));
        }
        QCOMPARE(stored("d1|codex|t1"), cleared ? std::optional<QString>(text) : std::nullopt);
    }
};

QTEST_MAIN(TestStoreDraftWrites)
#include "tst_storedraftwrites.moc"
