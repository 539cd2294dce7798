#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"
#include "support/StoreHarness.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// Selection, access events, the snapshot cache, the activity view, expiry and reconnect, and
// the poll of open Claude threads, each against the fake service.
class TestStoreSelection : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreHarness> harness;

    QJsonObject stateEvent(const QString &device, const QString &thread, const QJsonObject &state,
                           const QString &revision = QStringLiteral("r1"))
    {
        return QJsonObject{{"type", "state"},
                           {"deviceId", device},
                           {"threadId", thread},
                           {"state", state},
                           {"sync", QJsonObject{{"revision", revision}}}};
    }
    // Scales every timer down for a test of one of them, before signing in where the poll and
    // the heartbeat start: the reconnect loop's 3 s become 150 ms, the poll's 45 s 2.25 s; the
    // heartbeat still leaves half a second for a pong.
    static void timersUnderTest() { durations::setScale(0.05); }
    Store *ready(bool bothUnlocked = false) { return harness->readyStore(bothUnlocked); }
    int sent(const QString &action) const { return int(harness->service->messages(action).size()); }
    // Subscribes for one thread (preloads subscribe to the first threads of a list as well).
    int subscribed(const QString &thread) const
    {
        int count = 0;
        for (const auto &message : harness->service->messages("subscribe"))
            count += message.json.value("threadId").toString() == thread;
        return count;
    }

private Q_SLOTS:
    void init()
    {
        // Real durations by default: at a small scale the channel's heartbeat wants its pong
        // within a few milliseconds and a loaded machine drops the channel in the middle of a
        // test. The tests of a timer scale the timers down themselves (timersUnderTest()).
        durations::setScale(1.0);
        harness = std::make_unique<StoreHarness>();
    }
    void cleanup() { harness.reset(); }

    void writableNeedsEveryCondition_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<bool>("writable");
        QTest::newRow("owner") << true << "owner" << true << true;
        QTest::newRow("other role") << true << "control" << true << true;
        QTest::newRow("view only") << true << "view" << true << false;
        QTest::newRow("offline") << false << "owner" << true << false;
        QTest::newRow("locked") << true << "owner" << false << false;
    }
    void writableNeedsEveryCondition()
    {
        QFETCH(bool, online);
        QFETCH(QString, role);
        QFETCH(bool, unlocked);
        QFETCH(bool, writable);
        harness->account->devices = {FakeAccount::device("d1", "工作站", online, unlocked, role)};
        Store *store = harness->makeStore();
        if (unlocked)
            StoreHarness::unlockLocally(store, "d1");
        QVERIFY(harness->signIn(store));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QCOMPARE(store->writable(), writable);
        store->newChat();
        QCOMPARE(store->creating(), writable);
        QCOMPARE(store->title(), writable ? QString("新建聊天") : QString("选择一个会话"));
    }

    void reopeningTheOpenThreadChangesNothing()
    {
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QTRY_COMPARE(subscribed("t1"), 1);
        QVERIFY(barrier::settle(store, *harness->service));
        const int before = subscribed("t1");
        QSignalSpy selection(store, &Store::selectionChanged);
        store->chooseThread(QString("t1"));
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(selection.size(), 0);
        QCOMPARE(subscribed("t1"), before);
    }

    void newChatFromAThreadAndBack()
    {
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        store->newChat();
        QVERIFY(store->creating());
        QCOMPARE(store->sourceThreadID(), std::optional<QString>("t1"));
        QCOMPARE(store->projectID(), QString("current"));
        QCOMPARE(store->draftKey(), QString("d1|codex|new"));
        store->setDraft("新会话的草稿");
        QCOMPARE(harness->sealedFiles().size(), 1);
        // Leaving with the same (absent) thread id still leaves the new-chat composer.
        store->chooseThread(std::nullopt);
        QVERIFY(!store->creating());
        QCOMPARE(store->draft(), QString());
        store->newChat();
        QCOMPARE(store->draft(), QString("新会话的草稿"));
    }

    void switchingThreadsKeepsEachDraft()
    {
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        store->setDraft("甲");
        store->chooseThread(QString("t2"));
        QCOMPARE(store->draft(), QString());
        store->setDraft("乙");
        store->chooseThread(QString("t1"));
        QCOMPARE(store->draft(), QString("甲"));
        store->chooseThread(QString("t2"));
        QCOMPARE(store->draft(), QString("乙"));
        QCOMPARE(harness->sealedFiles().size(), 2);
        // Setting the same text again writes nothing.
        const QDateTime before = QFileInfo(harness->sealedFiles().first()).lastModified();
        store->setDraft("乙");
        QCOMPARE(QFileInfo(harness->sealedFiles().first()).lastModified(), before);
    }

    void chooseProviderClosesTheThread()
    {
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        harness->service->push(stateEvent("d1", "t1", QJsonObject{{"status", "idle"}}));
        QTRY_VERIFY(store->snapshot().has_value());
        store->chooseProvider(Agent::Codex);
        QCOMPARE(store->threadID(), std::nullopt);
        QVERIFY(!store->snapshot().has_value());
        QCOMPARE(store->provider(), Agent::Codex);
        QCOMPARE(store->threads().size(), 15);
    }

    void selectOpensARowOfAnotherDeviceAndAgent()
    {
        harness->account->threads["d2"].append(FakeAccount::thread("claude:abc", "克劳德会话"));
        Store *store = ready(true);
        QVERIFY(store);
        store->select(Conversation(FakeAccount::thread("claude:abc", "克劳德会话")), "d2");
        QCOMPARE(store->deviceID(), std::optional<QString>("d2"));
        QCOMPARE(store->provider(), Agent::Claude);
        QCOMPARE(store->threadID(), std::optional<QString>("claude:abc"));
        QCOMPARE(store->draftKey(), QString("d2|claude|claude:abc"));
        // A row of a device that is not listed is stale and ignored.
        store->select(Conversation(FakeAccount::thread("x", "旧")), "gone");
        QCOMPARE(store->deviceID(), std::optional<QString>("d2"));
    }

    // select() from thread t1 of d1 (agent codex): what it switches, in which order, and what
    // it leaves alone.
    void selectRules_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("thread");
        QTest::addColumn<QString>("draftKey"); // after the call
        QTest::addColumn<int>("threadRows");   // of the shown list right after the call
        QTest::addColumn<int>("subscribes");   // sent for the call
        QTest::newRow("same device and agent") << "d1"
                                               << "t5"
                                               << "d1|codex|t5" << 15 << 1;
        QTest::newRow("other agent, same device") << "d1"
                                                  << "claude:c1"
                                                  << "d1|claude|claude:c1" << 15 << 1;
        // n9 is not among d2's first threads, which the device's list has preloaded.
        QTest::newRow("other device") << "d2"
                                      << "n9"
                                      << "d2|codex|n9" << 0 << 1;
        QTest::newRow("the open thread") << "d1"
                                         << "t1"
                                         << "d1|codex|t1" << 15 << 0;
        QTest::newRow("unlisted device") << "gone"
                                         << "t5"
                                         << "d1|codex|t1" << 15 << 0;
    }
    void selectRules()
    {
        QFETCH(QString, device);
        QFETCH(QString, thread);
        QFETCH(QString, draftKey);
        QFETCH(int, threadRows);
        QFETCH(int, subscribes);
        Store *store = ready(true);
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QTRY_COMPARE(subscribed("t1"), 1);
        QTRY_VERIFY(!store->loading());
        store->setDraft("t1 的草稿");
        QVERIFY(barrier::settle(store, *harness->service)); // the list's preloads have gone out
        const int before = subscribed(thread);

        store->select(Conversation(FakeAccount::thread(thread, "行")), device);
        QCOMPARE(store->draftKey(), draftKey);
        QCOMPARE(int(store->threads().size()), threadRows);
        QCOMPARE(store->draft(), draftKey.endsWith("|t1") ? QString("t1 的草稿") : QString());
        QTRY_COMPARE(subscribed(thread), before + subscribes);
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(subscribed(thread), before + subscribes);
        // Whatever was selected, t1's draft stayed under t1's key.
        QCOMPARE(harness->sealedFiles().size(), 1);
    }

    // Views redraw from the signal of the field group that changed, and only from that one.
    void changeSignalsNameOnlyWhatChanged()
    {
        Store *store = ready(true);
        QVERIFY(store);
        QSignalSpy threads(store, &Store::threadsChanged);
        QSignalSpy catalogs(store, &Store::catalogsChanged);
        QSignalSpy selection(store, &Store::selectionChanged);
        QSignalSpy status(store, &Store::statusChanged);
        QSignalSpy title(store, &Store::titleChanged);
        QSignalSpy notice(store, &Store::noticeChanged);

        store->setNotice("一条提示");
        QCOMPARE(notice.size(), 1);
        QCOMPARE(threads.size() + catalogs.size() + selection.size() + status.size() + title.size(), 0);

        // Another device's list changes the catalogue, not the shown list.
        harness->account->pushThreads("d2");
        QTRY_COMPARE(catalogs.size(), 1);
        QCOMPARE(threads.size(), 0);

        // The selected device's list is announced once.
        harness->account->pushThreads("d1");
        QTRY_COMPARE(catalogs.size(), 2);
        QCOMPARE(threads.size(), 1);
        QCOMPARE(store->threads().size(), 20);
        QCOMPARE(selection.size() + status.size() + title.size(), 0);
    }

    void selectModelTakesTheDefaultEffort()
    {
        Store *store = ready();
        QVERIFY(store);
        store->setEffort("high");
        store->selectModel("unknown-model");
        QCOMPARE(store->modelID(), QString("unknown-model"));
        QCOMPARE(store->effort(), QString());
    }

    void titleFollowsTheSelection()
    {
        Store *store = ready();
        QVERIFY(store);
        QCOMPARE(store->title(), QString("选择一个会话"));
        store->chooseThread(QString("missing"));
        harness->service->push(stateEvent("d1", "missing", QJsonObject{{"status", "idle"}}));
        QTRY_VERIFY(store->snapshot().has_value());
        QCOMPARE(store->title(), QString());
        harness->service->push(stateEvent("d1", "missing", QJsonObject{{"title", "状态里的标题"}}, "r2"));
        QTRY_COMPARE(store->title(), QString("状态里的标题"));
    }

    void reopenedThreadShowsItsCachedSnapshot()
    {
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        harness->service->push(stateEvent("d1", "t1", QJsonObject{{"status", "active"}}));
        QTRY_VERIFY(store->snapshot().has_value());
        QVERIFY(store->cached().contains("d1|t1"));
        store->chooseThread(QString("t2"));
        QVERIFY(!store->snapshot().has_value());
        store->chooseThread(QString("t1"));
        QVERIFY(store->snapshot().has_value());
        QCOMPARE(store->status(), QString("正在执行 · 可追加指令"));
        // The reopened thread's subscribe has gone out (or merged with the first).
        QVERIFY(barrier::settle(store, *harness->service));

        // A refused delta leaves the snapshot and asks for the thread again, once.
        const int before = subscribed("t1");
        harness->service->push(QJsonObject{{"type", "stateDelta"},
                                           {"deviceId", "d1"},
                                           {"threadId", "t1"},
                                           {"baseRevision", "other"},
                                           {"state", QJsonObject()},
                                           {"turnOrder", QJsonArray()}});
        QTRY_COMPARE(subscribed("t1"), before + 1);
        QCOMPARE(store->status(), QString("正在执行 · 可追加指令"));
    }

    void liveStateClearsConnectionNotices_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("cachedState");
        QTest::addColumn<QString>("after");
        const QString recovered = "连接已恢复，已同步最新会话；此前未确认的操作不会自动重发";
        QTest::newRow("device dropped") << "发送失败：设备连接已断开" << false << recovered;
        QTest::newRow("desktop timeout") << "桌面响应超时，请核对" << false << recovered;
        QTest::newRow("not opened") << "已恢复，但桌面暂未打开；请关闭已归档筛选后再次打开" << false
                                    << recovered;
        QTest::newRow("cached state keeps it") << "桌面响应超时，请核对" << true << "桌面响应超时，请核对";
        QTest::newRow("other notice") << "别的提示" << false << "别的提示";
    }
    void liveStateClearsConnectionNotices()
    {
        QFETCH(QString, before);
        QFETCH(bool, cachedState);
        QFETCH(QString, after);
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        store->setNotice(before);
        harness->service->push(
            stateEvent("d1", "t1", QJsonObject{{"status", "idle"}, {"cached", cachedState}}));
        QTRY_VERIFY(store->snapshot().has_value());
        QCOMPARE(store->notice(), after);
    }

    void cacheKeepsTwelveSnapshots()
    {
        Store *store = ready();
        QVERIFY(store);
        for (int i = 0; i < 13; ++i)
            store->rememberSnapshot(QString("d1|x%1").arg(i), Snapshot(QJsonObject{{"n", i}}));
        QCOMPARE(store->cached().size(), 12);
        QVERIFY(!store->cached().contains("d1|x0"));
        QVERIFY(store->cachedSnapshot("d1|x1").has_value()); // now the most recent
        store->rememberSnapshot("d1|x13", Snapshot());
        QVERIFY(store->cached().contains("d1|x1"));
        QVERIFY(!store->cached().contains("d1|x2"));
    }

    void accessEventsDropTheDevicesData()
    {
        Store *store = ready(true);
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        store->setDraft("锁定前的草稿");
        const QUuid revision = store->securityRevision();

        // Locked by the relay: the device stays selected, its content goes.
        harness->service->push(QJsonObject{{"type", "accessLocked"}, {"deviceId", "d1"}});
        QTRY_VERIFY(!store->isUnlocked(QString("d1")));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QCOMPARE(store->threadID(), std::nullopt);
        QCOMPARE(store->draft(), QString());
        QVERIFY(store->threads().isEmpty());
        QVERIFY(!store->catalogs().contains("d1"));
        QVERIFY(store->securityRevision() != revision);
        QCOMPARE(store->status(), QString("电脑已锁定，请输入 4 位 PIN"));
        QCOMPARE(harness->sealedFiles().size(), 1); // saved before, kept on disk

        // Shared access changed on the selected device: selection dropped with a notice.
        store->chooseDevice(QString("d2"));
        QTRY_VERIFY(store->catalogs().contains("d2"));
        QTRY_VERIFY(store->metadataReady()); // no request of the device is still on its way
        harness->service->push(QJsonObject{{"type", "accessChanged"}, {"deviceId", "d2"}});
        QTRY_COMPARE(store->notice(), QString("共享权限已变更，请重新选择电脑和会话"));
        QCOMPARE(store->deviceID(), std::nullopt);
        QVERIFY(!store->catalogs().contains("d2"));
    }

    void activityViewPagesEveryUnlockedDevice()
    {
        Store *store = ready(true);
        QVERIFY(store);
        harness->service->clearRecords();
        store->setActivity(true);
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(sent("list"), 0); // entering the view sends nothing by itself
        store->refresh();
        QTRY_VERIFY(!store->loading());
        QTRY_COMPARE(store->activityRows().size(), 23);
        QList<int> d1Limits;
        for (const auto &message : harness->service->messages("list"))
            if (message.json.value("deviceId").toString() == "d1")
                d1Limits << message.json.value("limit").toInt();
        QCOMPARE(d1Limits, (QList<int>{15, 30}));
        QCOMPARE(store->activityRows().first().thread.id, QString("t0"));

        store->setActivity(false);
        QTRY_COMPARE(sent("list"), 4); // back to the selected device's list
    }

    void unauthorizedProbeExpiresTheSession()
    {
        timersUnderTest();
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        harness->account->sessionValid = false;
        harness->service->dropConnections();
        QTRY_COMPARE(store->notice(), QString("登录已过期，请重新登录"));
        QVERIFY(!store->authenticated());
        QVERIFY(!store->connected());
        QVERIFY(!store->reconnecting()); // given up
        QVERIFY(store->devices().isEmpty());
        QCOMPARE(store->deviceID(), std::nullopt);
        QCOMPARE(store->account(), harness->account->name);
        const int probes = int(harness->service->requests("/api/me").size());
        // Time is what is tested here: given up, the store sends no probe in two pauses of the
        // reconnect loop.
        QTest::qWait(2 * durations::scaledMs(3s));
        QCOMPARE(int(harness->service->requests("/api/me").size()), probes);
    }

    void droppedChannelReconnectsAndKeepsTheDevice()
    {
        timersUnderTest();
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QTRY_VERIFY(store->metadataReady()); // nothing of the selection is still on its way
        harness->account->pushDevicesOnConnect = true;
        // What an operation the drop ends shows: the reconnect answers it.
        store->setNotice("连接断开，操作结果请核对原会话；不会自动重发");
        // The store is disconnected for one pause of the reconnect loop (150 ms here), shorter
        // than a poll: its signals tell each change as it happens.
        QObject watcher;
        QList<bool> connection;
        QList<bool> reconnecting{store->reconnecting()};
        QStringList statusWhileDisconnected;
        connect(store, &Store::sessionChanged, &watcher, [&] {
            if (connection.isEmpty() || connection.last() != store->connected())
                connection << store->connected();
            if (reconnecting.last() != store->reconnecting())
                reconnecting << store->reconnecting();
        });
        connect(store, &Store::statusChanged, &watcher, [&] {
            if (!store->connected())
                statusWhileDisconnected << store->status();
        });
        harness->service->dropConnections();
        QTRY_COMPARE(connection, (QList<bool>{false, true}));
        QVERIFY(!statusWhileDisconnected.isEmpty());
        QCOMPARE(statusWhileDisconnected.first(), QString("连接断开，正在重连…"));
        QCOMPARE(reconnecting, (QList<bool>{false, true, false}));
        QVERIFY(store->connected());
        QVERIFY(store->authenticated());
        QVERIFY(!harness->service->requests("/api/me").isEmpty());
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QCOMPARE(store->notice(), QString("连接已恢复；上次操作结果请核对原会话"));
        // It speaks of the thread the reconnect put back: another thread opens without it, and
        // coming back does not bring it back.
        QTRY_COMPARE(store->threadID(), std::optional<QString>("t1"));
        QTRY_VERIFY(store->metadataReady());
        QCOMPARE(store->notice(), QString("连接已恢复；上次操作结果请核对原会话"));
        QCOMPARE(store->noticeKind(), NoticeKind::ConnectionRestored);
        store->chooseThread(QString("t2"));
        QCOMPARE(store->notice(), QString());
        store->chooseThread(QString("t1"));
        QCOMPARE(store->notice(), QString());
    }

    // The first device list after a drop answers the failure of an operation the drop ended,
    // and no other notice: above all not a draft that is not on disk, nor a notice that was
    // never shown.
    void reconnectAnswersOnlyTheDropsFailure_data()
    {
        QTest::addColumn<QString>("before"); // what the notice holds when the channel drops
        QTest::newRow("an operation the drop ended") << "send";
        QTest::newRow("a draft not saved") << "draft";
        QTest::newRow("no notice") << "none";
    }
    void reconnectAnswersOnlyTheDropsFailure()
    {
        QFETCH(QString, before);
        const QString restored = "连接已恢复；上次操作结果请核对原会话";
        timersUnderTest();
        auto threads = std::make_unique<ThreadsHarness>();
        ThreadsHarness &open = *threads;
        harness = std::move(threads);
        Store *store = open.openThread(); // t1 of d1, ready to send
        QVERIFY(store);
        harness->account->pushDevicesOnConnect = true;
        if (before == "send") {
            harness->service->reply("send", FakeService::Reply::held());
            store->setDraft("请检查登录日志");
            store->send();
            QTRY_COMPARE(sent("send"), 1);
        } else if (before == "draft") {
            const QString path = harness->drafts.path() + "/" +
                                 DraftRepository::hash(harness->account->name) + "/" +
                                 DraftRepository::hash("d1|codex|t1") + ".sealed";
            store->draftRepository().holdWriter();
            store->setDraft("断线之前写下的草稿");
            QVERIFY(QDir().mkpath(path + "/inside")); // the write handed over will fail
            store->draftRepository().flush();
            QCOMPARE(store->noticeKind(), NoticeKind::DraftNotSaved);
        }
        const QString shown = store->notice();
        QStringList notices;
        QList<bool> connection;
        QObject watcher;
        connect(store, &Store::noticeChanged, &watcher, [&] { notices << store->notice(); });
        connect(store, &Store::sessionChanged, &watcher, [&] {
            if (connection.isEmpty() || connection.last() != store->connected())
                connection << store->connected();
        });
        harness->service->dropConnections();
        QTRY_COMPARE(connection, (QList<bool>{false, true}));
        QVERIFY(!store->reconnecting());
        if (before == "send") {
            QVERIFY(notices.contains("连接断开，操作结果请核对原会话；不会自动重发"));
            QCOMPARE(store->notice(), restored);
        } else {
            QVERIFY2(!notices.contains(restored), qPrintable(notices.join('\n')));
            QCOMPARE(store->notice(), shown);
            QVERIFY(before == "none" ? shown.isEmpty() : shown.startsWith("草稿保存失败，请勿退出："));
        }
    }

    void selectedDeviceComingOnlineIsRefreshedOnce()
    {
        harness->account->devices[0] = FakeAccount::device("d1", "工作站", false);
        Store *store = harness->makeStore();
        StoreHarness::unlockLocally(store, "d1");
        QVERIFY(harness->signIn(store));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(sent("list"), 0); // offline: nothing to list
        QCOMPARE(store->status(), QString("电脑离线"));

        harness->account->devices[0] = FakeAccount::device("d1", "工作站");
        harness->account->pushDevices();
        QTRY_COMPARE(store->threads().size(), 15);
        QTRY_VERIFY(!store->loading());
        QCOMPARE(sent("list"), 1);
        QCOMPARE(store->status(), QString("已连接"));

        // The same list again, online before and after: no new request.
        harness->account->pushDevices();
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(sent("list"), 1);
    }

    void pollAsksOpenClaudeThreadsAgain_data()
    {
        QTest::addColumn<QString>("thread");
        QTest::addColumn<bool>("polled");
        QTest::newRow("claude") << "claude:c1" << true;
        QTest::newRow("codex") << "t1" << false;
    }
    void pollAsksOpenClaudeThreadsAgain()
    {
        QFETCH(QString, thread);
        QFETCH(bool, polled);
        timersUnderTest();
        const int poll = durations::scaledMs(45s);
        harness->account->threads["d1"].prepend(FakeAccount::thread("claude:c1", "克劳德"));
        Store *store = ready();
        QVERIFY(store);
        store->select(Conversation(FakeAccount::thread(thread, "")), "d1");
        QTRY_VERIFY(subscribed(thread) >= 1);
        const int first = subscribed(thread);
        if (polled) {
            QTRY_COMPARE_WITH_TIMEOUT(subscribed(thread), first + 1, 3 * poll);
        } else {
            // Time is what is tested here: a Codex thread is not polled again in one and a half
            // periods of the poll.
            QTest::qWait(poll + poll / 2);
            QCOMPARE(subscribed(thread), first);
        }
    }
};

QTEST_MAIN(TestStoreSelection)
#include "tst_storeselection.moc"
