#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

// Keeping the open thread in step against the fake service: the subscribe, full states and
// revision deltas, refused payloads and the one resubscription they cause, the "open"
// fallback, older pages by cursor, the snapshot cache and the preload limit.
class TestConversationSync : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ThreadsHarness> harness;

    QList<QJsonObject> sentFor(const QString &action, const QString &thread) const
    {
        QList<QJsonObject> found;
        for (const auto &message : harness->service->messages(action))
            if (message.json.value("threadId").toString() == thread)
                found << message.json;
        return found;
    }
    int subscribed(const QString &thread) const { return int(sentFor("subscribe", thread).size()); }
    static QStringList turnIds(const Store *store)
    {
        QStringList ids;
        for (const QJsonValue &turn : store->snapshot()->raw.value("turns").toArray())
            ids << turn.toObject().value("id").toString();
        return ids;
    }
    // A ready store with t1 open and its state (`turns` turns) shown.
    Store *openThread(int turns = 50)
    {
        harness->threads.fill("d1", "t1", turns);
        Store *store = harness->readyStore();
        if (!store)
            return nullptr;
        store->chooseThread(QString("t1"));
        if (!QTest::qWaitFor([store] { return store->snapshot().has_value(); }, 5000))
            return nullptr;
        return store;
    }
    // Subscribes of `thread` get no answer until the test sends one.
    void holdSubscribes()
    {
        harness->service->onCommand(
            "subscribe", [](const QJsonObject &) { return std::optional(FakeService::Reply::held()); });
    }

private Q_SLOTS:
    // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot drop
    // the channel on a loaded machine.
    void initTestCase() { durations::setScale(1.0); }
    void init() { harness = std::make_unique<ThreadsHarness>(); }
    void cleanup() { harness.reset(); }

    void openingAThreadSubscribesThenFollowsDeltas()
    {
        Store *store = openThread(50);
        QVERIFY(store);
        const auto subscribes = sentFor("subscribe", "t1");
        QCOMPARE(subscribes.size(), 1);
        QJsonObject fields = subscribes.first();
        fields.remove("id");
        QCOMPARE(fields, (QJsonObject{{"action", "subscribe"},
                                      {"deviceId", "d1"},
                                      {"threadId", "t1"},
                                      {"syncVersion", 1},
                                      {"pageSize", 40}}));
        // The last 40 turns, with the cursor of the older ones.
        QCOMPARE(turnIds(store).size(), 40);
        QCOMPARE(turnIds(store).first(), QString("u10"));
        QCOMPARE(store->snapshot()->items.size(), 80);
        QCOMPARE(store->conversationSync().value("cursor").toString(), QString("c10"));

        // A new turn, then a changed one.
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u50", "再问一次", "好的"));
        QTRY_COMPARE(turnIds(store).size(), 41);
        QCOMPARE(turnIds(store).last(), QString("u50"));
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u20", "改过的问题", "改过的回答"));
        QTRY_COMPARE(store->conversationSync().value("revision").toString(), QString("r3"));
        QCOMPARE(turnIds(store).size(), 41);
        QCOMPARE(store->snapshot()->items.at(20).text, QString("改过的问题"));
        QCOMPARE(store->snapshot()->items.at(20).id, QString("u20:u"));
        QCOMPARE(store->cached().value("d1|t1").changeID, store->snapshot()->changeID);
        QCOMPARE(subscribed("t1"), 1);
    }

    // Bad deltas never reach the user; the snapshot stays and the thread is asked for once.
    void refusedDeltasResubscribeOnce_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("wrong base revision") << "base";
        QTest::newRow("unknown id in the order") << "unknown";
        QTest::newRow("repeated upsert id") << "repeated";
        QTest::newRow("turn without id") << "noid";
        QTest::newRow("order missing") << "noorder";
        QTest::newRow("state is a list") << "statetype";
    }
    void refusedDeltasResubscribeOnce()
    {
        QFETCH(QString, fault);
        Store *store = openThread(5);
        QVERIFY(store);
        store->setNotice("之前的提示");
        const QUuid shown = store->snapshot()->changeID;
        const int before = subscribed("t1");
        holdSubscribes();

        const QJsonObject extra = FakeThreads::turn("u9", "新问题", "新回答");
        harness->threads.thread("d1", "t1").turns.append(extra);
        harness->threads.thread("d1", "t1").revision += 1;
        QJsonObject delta = harness->threads.deltaEvent("d1", "t1", {extra});
        if (fault == "base")
            delta["baseRevision"] = "r0";
        else if (fault == "unknown")
            delta["turnOrder"] = QJsonArray{"u0", "u1", "u2", "u3", "u4", "u9", "u77"};
        else if (fault == "repeated")
            delta["upsertTurns"] = QJsonArray{extra, extra};
        else if (fault == "noid")
            delta["upsertTurns"] = QJsonArray{QJsonObject{{"items", QJsonArray()}}};
        else if (fault == "noorder")
            delta.remove("turnOrder");
        else if (fault == "statetype")
            delta["state"] = QJsonArray{};
        for (int i = 0; i < 3; ++i)
            harness->service->push(delta);

        QTRY_COMPARE(subscribed("t1"), before + 1);
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(subscribed("t1"), before + 1);
        QCOMPARE(store->snapshot()->changeID, shown);
        QCOMPARE(turnIds(store).size(), 5);
        QCOMPARE(store->notice(), QString("之前的提示"));
        QCOMPARE(harness->service->messages("send").size(), 0);

        // Once that resubscription has ended, a further refusal asks again.
        harness->service->sendResult(harness->service->messages("subscribe").last().id());
        QVERIFY(barrier::settle(store, *harness->service)); // the store has taken the result
        harness->service->push(delta);
        QTRY_COMPARE(subscribed("t1"), before + 2);
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(subscribed("t1"), before + 2);
    }

    void noClientFoundOpensCodexThreadsOnly_data()
    {
        QTest::addColumn<QString>("thread");
        QTest::addColumn<bool>("opened");
        QTest::newRow("codex") << "t1" << true;
        QTest::newRow("claude") << "claude:c1" << false;
    }
    void noClientFoundOpensCodexThreadsOnly()
    {
        QFETCH(QString, thread);
        QFETCH(bool, opened);
        harness->account->threads["d1"].prepend(FakeAccount::thread("claude:c1", "克劳德"));
        auto first = std::make_shared<bool>(true);
        harness->service->onCommand(
            "subscribe", [first, thread](const QJsonObject &request) -> std::optional<FakeService::Reply> {
                if (request.value("threadId").toString() != thread || !std::exchange(*first, false))
                    return std::nullopt;
                return FakeService::Reply::fail("no-client-found: 电脑上没有打开这个会话");
            });
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->select(Conversation(FakeAccount::thread(thread, "会话")), "d1");
        if (opened) {
            QTRY_VERIFY(store->snapshot().has_value());
            QCOMPARE(sentFor("open", thread).size(), 1);
            QCOMPARE(subscribed(thread), 2);
            QCOMPARE(store->notice(), QString());
        } else {
            QTRY_COMPARE(store->notice(), QString("no-client-found: 电脑上没有打开这个会话"));
            QVERIFY(barrier::settle(store, *harness->service));
            QCOMPARE(sentFor("open", thread).size(), 0);
        }
    }

    void olderPageLoadsByCursor()
    {
        Store *store = openThread(100);
        QVERIFY(store);
        QCOMPARE(store->conversationSync().value("cursor").toString(), QString("c60"));
        QVERIFY(store->conversationSync().value("hasMore").toBool());
        store->loadOlderConversation();
        QVERIFY(store->conversationPageLoading());
        store->loadOlderConversation(); // one page at a time
        QTRY_COMPARE(turnIds(store).size(), 80);
        QTRY_VERIFY(!store->conversationPageLoading());
        const auto pages = harness->service->messages("conversationPage");
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages.first().json.value("cursor").toString(), QString("c60"));
        QCOMPARE(turnIds(store).first(), QString("u20"));
        QCOMPARE(store->conversationSync().value("cursor").toString(), QString("c20"));

        // Deltas after the page still apply to the longer transcript.
        harness->threads.upsert("d1", "t1", FakeThreads::turn("u100", "继续", "好"));
        QTRY_COMPARE(turnIds(store).size(), 81);

        // The thread moves while the next page is on its way: the page is dropped, the thread
        // is asked for again, and the user is told to load again.
        const int before = subscribed("t1");
        harness->service->onCommand(
            "conversationPage", [this](const QJsonObject &) -> std::optional<FakeService::Reply> {
                harness->threads.upsert("d1", "t1", FakeThreads::turn("u101", "又一个", "好"));
                return std::nullopt;
            });
        store->loadOlderConversation();
        QTRY_COMPARE(store->notice(), QString("会话刚有更新，已同步最新内容，请再次加载更早消息"));
        QCOMPARE(subscribed("t1"), before + 1);
        QVERIFY(!store->conversationPageLoading());
        QTRY_COMPARE(turnIds(store).last(), QString("u101"));
        QVERIFY(turnIds(store).size() < 81 + 20);

        // Nothing older: nothing is asked.
        harness->threads.fill("d1", "t2", 3);
        store->chooseThread(QString("t2"));
        QTRY_VERIFY(store->snapshot().has_value() && turnIds(store).size() == 3);
        store->loadOlderConversation();
        QVERIFY(!store->conversationPageLoading());
        QCOMPARE(harness->service->messages("conversationPage").size(), 2);
    }

    void cacheKeepsTheTwelveMostRecentAndHonoursItsCost()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        QTRY_COMPARE(store->cached().size(), 3); // the preloaded first threads t0..t2
        for (int i = 3; i <= 15; ++i) {
            const QString thread = QString("t%1").arg(i);
            store->chooseThread(thread);
            QTRY_VERIFY(store->cached().contains("d1|" + thread));
        }
        QCOMPARE(store->cached().size(), 12);
        for (int i = 0; i <= 3; ++i)
            QVERIFY2(!store->cached().contains(QString("d1|t%1").arg(i)), qPrintable(QString::number(i)));
        QVERIFY(store->cached().contains("d1|t4"));

        // A state whose estimated cost passes the limit alone (70,000 short items: 3 MB on the
        // wire, far more in estimated cost) empties the cache; the open thread still shows it.
        QJsonArray items;
        for (int i = 0; i < 70000; ++i)
            items.append(
                QJsonObject{{"id", QString("i%1").arg(i)}, {"type", "agentMessage"}, {"text", "好"}});
        FakeThreads::Thread &big = harness->threads.thread("d1", "t15");
        big.turns = {QJsonObject{{"id", "huge"}, {"items", items}}};
        big.revision += 1;
        harness->threads.pushState("d1", "t15");
        QTRY_COMPARE_WITH_TIMEOUT(store->snapshot()->items.size(), 70000, 60000);
        QVERIFY(store->snapshot()->memoryCost > 24 * 1024 * 1024);
        QCOMPARE(store->cached().size(), 0);
    }

    void atMostTwoPreloadsInFlight()
    {
        for (int i = 0; i < 5; ++i)
            harness->account->threads["d1"][i].insert("status", "active");
        Store *store = harness->readyStore();
        QVERIFY(store);
        QTRY_COMPARE(store->cached().size(), 3); // not in the activity view: the first three
        holdSubscribes();
        harness->service->clearRecords();
        store->setActivity(true);
        harness->account->pushThreads("d1"); // the list arrives while the activity view shows
        QTRY_COMPARE(harness->service->messages("subscribe").size(), 2);
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(harness->service->messages("subscribe").size(), 2);
        // Cached threads are never queued: only t3 and t4 were wanted.
        QCOMPARE(sentFor("subscribe", "t3").size() + sentFor("subscribe", "t4").size(), 2);

        // One ends: nothing else is left to start. A new list of more running threads queues
        // them behind the one still in flight.
        for (int i = 5; i < 9; ++i)
            harness->account->threads["d1"][i].insert("status", "active");
        harness->service->sendResult(harness->service->messages("subscribe").first().id());
        harness->account->pushThreads("d1");
        QTRY_COMPARE(harness->service->messages("subscribe").size(), 3);
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(harness->service->messages("subscribe").size(), 3);
        harness->service->sendResult(harness->service->messages("subscribe").at(1).id());
        QTRY_COMPARE(harness->service->messages("subscribe").size(), 4);

        // Leaving the view voids what is still queued.
        store->setActivity(false);
        harness->service->sendResult(harness->service->messages("subscribe").at(2).id());
        harness->service->sendResult(harness->service->messages("subscribe").at(3).id());
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(harness->service->messages("subscribe").size(), 4);
    }

    void projectsAndModelsOfTheSelection()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        QTRY_VERIFY(store->metadataReady());
        QCOMPARE(store->projects().size(), 2);
        QCOMPARE(store->modelID(), QString("gpt-5"));
        QCOMPARE(store->effort(), QString("medium"));

        // A project of the computer stays; "path:" survives although no row carries it.
        store->setProjectID("path:/home/用户/项目");
        store->chooseProvider(Agent::Claude);
        QTRY_VERIFY(store->metadataReady());
        QCOMPARE(store->projectID(), QString("path:/home/用户/项目"));
        QCOMPARE(store->modelID(), QString());
        QCOMPARE(store->effort(), QString());
        QCOMPARE(harness->service->messages("models").size(), 1); // none for claude

        store->setProjectID("gone");
        harness->threads.models = {QJsonObject{{"id", "o3"}, {"defaultEffort", "high"}}};
        store->chooseProvider(Agent::Codex);
        QTRY_VERIFY(store->metadataReady());
        QCOMPARE(store->projectID(), QString());
        QCOMPARE(store->modelID(), QString("o3"));
        QCOMPARE(store->effort(), QString("high"));

        harness->service->reply("projects", FakeService::Reply::fail("电脑忙"));
        store->chooseProvider(Agent::Claude);
        QTRY_COMPARE(store->notice(), QString("项目或模型加载失败：电脑忙"));
        QVERIFY(!store->metadataReady());
    }

    // The open thread's model and effort reach the composer, but a state from the computer is
    // never a reason to write the draft; the user's next edit saves them along with it.
    void stateSettingsWriteNoDraft()
    {
        harness->threads.models.append(QJsonObject{{"id", "o3"}, {"defaultEffort", "medium"}});
        Store *store = openThread(5);
        QVERIFY(store);
        QTRY_VERIFY_WITH_TIMEOUT(store->metadataReady(), 30000); // its model choice is made
        store->setDraft("写到一半的回复：先别重启服务");
        store->draftRepository().flush();
        const QStringList files = harness->sealedFiles();
        QCOMPARE(files.size(), 1);
        const auto bytes = [&] {
            QFile file(files.first());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray written = bytes();
        QVERIFY(!written.isEmpty());

        harness->service->push(QJsonObject{
            {"type", "state"},
            {"deviceId", "d1"},
            {"threadId", "t1"},
            {"state",
             QJsonObject{{"status", "idle"}, {"model", "o3"}, {"effort", "high"}, {"turns", QJsonArray{}}}},
            {"sync", QJsonObject{{"revision", "r9"}}}});
        QTRY_COMPARE_WITH_TIMEOUT(store->modelID(), QString("o3"), 30000);
        QCOMPARE(store->effort(), QString("high"));
        store->draftRepository().flush(); // nothing was handed to the writer meanwhile
        QCOMPARE(bytes(), written);

        store->setDraft("写到一半的回复：先别重启服务，等我看完日志");
        store->draftRepository().flush();
        QVERIFY(bytes() != written);
        DraftRepository repository(harness->drafts.path());
        repository.setKey("d1", QByteArray(32, 'k'));
        const QList<SavedDraft> saved = repository.load(harness->account->name).drafts;
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().model, QString("o3"));
        QCOMPARE(saved.first().effort, QString("high"));
    }
};

QTEST_MAIN(TestConversationSync)
#include "tst_conversationsync.moc"
