/*
 * Runs a Store against a fake service living in the same process and checks the store's public
 * state, the requests that reached the service and the sealed draft files on disk. The harness
 * built before a test owns the service and its account; tests change the account's data, then push
 * it or let the store ask for it. Results that come through the event loop are awaited with QTRY
 * macros, spies or probes. Tests that need a device's threads right after sign-in unlock that
 * device locally first. The persistent stores also use the desktop keyring over the session bus.
 */
#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/StoreHarness.h"
#include "support/TaskProbe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <signal.h>

// Whole sessions against the fake service: login, the first device list and thread list,
// the status line on the way, logout with the service down, restore from the keychain, a
// device list that loses the selected device, stale "list" replies, and sealed drafts.
class TestStoreSession : public QObject
{
    Q_OBJECT

private:
    // Owns the service and the account. The two raw pointers below only borrow from it, so they
    // are valid from init() until cleanup(), or until a test destroys the service itself.
    std::unique_ptr<StoreHarness> harness;
    FakeService *service = nullptr;
    FakeAccount *account = nullptr;

    // Passing true makes a store that keeps its session cookie in the keychain, so a later
    // persistent store can restore it. Several tests delete a store early to play an application
    // restart on the same harness.
    Store *makeStore(bool persistent = false) { return harness->makeStore(persistent); }
    // keyFill selects the key material for the device. Tests with two devices give d2 the fill
    // 'm', so its drafts are sealed under another key than d1's; a later store needs the same fill
    // to read them.
    static void unlockLocally(Store *store, const QString &device, char keyFill = 'k')
    {
        StoreHarness::unlockLocally(store, device, keyFill);
    }
    bool logIn(Store *store) { return harness->logIn(store); }
    bool signIn(Store *store) { return harness->signIn(store); }
    QStringList sealedFiles() const { return harness->sealedFiles(); }

private Q_SLOTS:
    // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot drop
    // the channel on a loaded machine.
    void initTestCase() { durations::setScale(1.0); }

    // QTest calls this before every test function and again for every data row, so a changed
    // account, a removed device or a 503 logout status in one run cannot reach the next.
    void init()
    {
        harness = std::make_unique<StoreHarness>();
        service = harness->service.get();
        account = harness->account.get();
    }
    // Runs after a failed check as well, because a failing QVERIFY or QCOMPARE just returns from
    // the test function. Tests therefore need no teardown of their own for stores and service.
    void cleanup() { harness.reset(); }

    void loginFetchesFirstDeviceAndItsThreads()
    {
        Store *store = makeStore();
        unlockLocally(store, "d1");
        // The list starts with the status before any signal, because statusChanged reports changes
        // only. Without this seed the disconnected text expected as statuses.first() at the end
        // would be missing.
        QStringList statuses{store->status()};
        connect(store, &Store::statusChanged, this, [&] { statuses << store->status(); });
        QSignalSpy threadsSpy(store, &Store::threadsChanged);

        QVERIFY(signIn(store));
        QCOMPARE(store->account(), account->name);
        QVERIFY(store->authenticated());
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        // The account has 20 threads for d1 and the first request asks for 15, so 15 rows arrive
        // and hasMore() is true.
        QTRY_COMPARE(store->threads().size(), 15);
        QVERIFY(store->hasMore());
        QCOMPARE(store->threads().first().title, QString("会话 0"));
        // Rows on screen do not prove that the request has ended, so loading is awaited before the
        // "list" messages are counted.
        QTRY_VERIFY(!store->loading());
        const auto lists = service->messages("list");
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists.first().json.value("deviceId").toString(), QString("d1"));
        QCOMPARE(lists.first().json.value("limit").toInt(), 15);
        QCOMPARE(store->providers().value("d1"), (QList<Agent>{Agent::Codex, Agent::Claude}));

        // Paging: two "more" requests ask for 45.
        store->refresh(true);
        QTRY_VERIFY(!store->loading());
        store->refresh(true);
        QTRY_VERIFY(!store->loading());
        // Each "more" raises the limit by one page of 15: 15 at first, then 30, then 45. The
        // account has 20 threads, so the last reply holds all 20 and hasMore() turns false.
        QCOMPARE(service->messages("list").last().json.value("limit").toInt(), 45);
        QCOMPARE(store->threads().size(), 20);
        QVERIFY(!store->hasMore());

        // Opening a thread: no snapshot yet, then the pushed state.
        store->chooseThread(QString("t3"));
        // Checked straight after chooseThread(), with no event loop in between: the syncing text
        // and the title, known from the list row, must not wait for the service.
        QCOMPARE(store->status(), QString("正在同步会话…"));
        QCOMPARE(store->title(), QString("会话 3"));
        // Preloads subscribe to the first threads of the list too; count the opened one's.
        const auto opened = [&] {
            QList<QJsonObject> found;
            for (const auto &message : service->messages("subscribe"))
                if (message.json.value("threadId").toString() == "t3")
                    found << message.json;
            return found;
        };
        // Exactly one subscription for t3 is expected. Comparing the total number of "subscribe"
        // messages would fail, since the preloads of other threads add their own.
        QTRY_COMPARE(opened().size(), 1);
        const QJsonObject subscribe = opened().first();
        QCOMPARE(subscribe.value("threadId").toString(), QString("t3"));
        QCOMPARE(subscribe.value("syncVersion").toInt(), 1);
        QCOMPARE(subscribe.value("pageSize").toInt(), 40);
        // One push feeds three results: the state object becomes the snapshot, its "active" status
        // gives the running text, and the revision in "sync" is what conversationSync() returns.
        service->push(QJsonObject{{"type", "state"},
                                  {"deviceId", "d1"},
                                  {"threadId", "t3"},
                                  {"state", QJsonObject{{"status", "active"}, {"turns", QJsonArray()}}},
                                  {"sync", QJsonObject{{"revision", "r1"}}}});
        QTRY_VERIFY(store->snapshot().has_value());
        QCOMPARE(store->status(), QString("正在执行 · 可追加指令"));
        QCOMPARE(store->conversationSync().value("revision").toString(), QString("r1"));

        // The second device is locked on this side.
        store->chooseDevice(QString("d2"));
        // d2 was never passed to unlockLocally(), so choosing it replaces the running text of t3
        // with the PIN prompt at once.
        QCOMPARE(store->status(), QString("电脑已锁定，请输入 4 位 PIN"));

        QCOMPARE(statuses.first(), QString("连接断开，正在重连…"));
        // indexOf() gives -1 for a missing text, and -1 would pass as the smaller side of the
        // comparison below. This check rules that out for the first text; a missing second or
        // third text fails on the larger side.
        QVERIFY(statuses.contains("已连接"));
        QVERIFY(statuses.indexOf("已连接") < statuses.indexOf("正在同步会话…"));
        QVERIFY(statuses.indexOf("正在同步会话…") < statuses.indexOf("正在执行 · 可追加指令"));
        QCOMPARE(statuses.last(), QString("电脑已锁定，请输入 4 位 PIN"));
    }

    void failedLoginReportsTheServerText()
    {
        Store *store = makeStore();
        QSignalSpy finished(store, &Store::loginFinished);
        store->login(account->name, "错误的密码");
        // qWaitFor() tests the condition before it waits, so a signal already emitted counts.
        // QSignalSpy::wait() would need a further emission and could run into its timeout.
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 5000));
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!store->authenticated());
        QVERIFY(!store->busy());
        QCOMPARE(store->notice(), QString("账号或密码错误"));
    }

    void loginReplyWithoutANameStillEnters()
    {
        // The name is a number instead of text, so the account ends up empty. The reply still sets
        // the session cookie, and the login has to go through with the channel connected.
        service->api("login",
                     FakeService::HttpReply::json({{"name", 7}}).withCookie("session=fake-session-1"));
        Store *store = makeStore();
        QVERIFY(logIn(store));
        QVERIFY(store->authenticated());
        QCOMPARE(store->account(), QString());
        QTRY_VERIFY(store->relay()->isConnected());
        QTRY_VERIFY(store->connected());
        // Without an account nothing can be filed as a draft.
        unlockLocally(store, "d1");
        store->setDraft("无处保存");
        QVERIFY(!store->saveDraft());
        QVERIFY(sealedFiles().isEmpty());
    }

    void registerTrimsTheInvitationCode()
    {
        Store *store = makeStore();
        QSignalSpy finished(store, &Store::loginFinished);
        // The third argument turns the login into a registration and the fourth is the invitation
        // code. The code "  INVITE-7 \n" loses its outer spaces and newline on the way to the
        // request.
        store->login("新用户", " 带 空格 ", true, "  INVITE-7 \n");
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 5000));
        QVERIFY(finished.first().first().toBool());
        const QJsonObject body = service->requests("/api/register").first().json();
        QCOMPARE(body.value("invitationCode").toString(), QString("INVITE-7"));
        // Spaces can be a real part of a password, so it must arrive exactly as typed, including
        // the leading and trailing one. Trimming it like the code would register a different
        // password.
        QCOMPARE(body.value("password").toString(), QString(" 带 空格 "));
        QCOMPARE(store->account(), QString("新用户"));
    }

    void logoutWithServiceDownEndsSignedOut_data()
    {
        // The two rows cover two kinds of failure: with false the service answers logout with 503,
        // with true the service is destroyed and there is no answer at all. Both must end in the
        // same local state.
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("server error") << false;
        QTest::newRow("server gone") << true;
    }
    void logoutWithServiceDownEndsSignedOut()
    {
        QFETCH(bool, unreachable);
        Store *store = makeStore(true); // the session cookie goes into the keychain
        unlockLocally(store, "d1");
        QVERIFY(signIn(store));
        QTRY_COMPARE(store->threads().size(), 15);
        store->chooseThread(QString("t1"));
        store->setDraft("未发送的草稿");
        QCOMPARE(sealedFiles().size(), 1);

        if (unreachable) {
            harness->service.reset();
            // The reset above destroyed the object this pointer borrowed, so it is cleared. From
            // here on the test reads only stores and files, which both rows can do.
            service = nullptr;
        } else
            account->logoutStatus = 503;
        QSignalSpy done(store, &Store::loggedOut);
        store->logout();
        QVERIFY(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
        QVERIFY(!store->authenticated());
        QVERIFY(!store->connected());
        QCOMPARE(store->account(), QString());
        // The server's failure is reported but does not stop the logout: account, devices,
        // threads, selection, key and cookie are gone locally whatever the server said.
        QCOMPARE(store->notice(), QString("服务器退出失败，本机登录已清除"));
        QVERIFY(store->devices().isEmpty());
        QVERIFY(store->threads().isEmpty());
        QCOMPARE(store->deviceID(), std::nullopt);
        QCOMPARE(store->draft(), QString());
        QVERIFY(!store->isUnlocked(QString("d1")));
        QVERIFY(!store->relay()->cookie().has_value());
        // The draft was saved before the composer emptied, and stays sealed on disk.
        QCOMPARE(sealedFiles().size(), 1);

        // No keychain item is left: a new store has nothing to restore.
        Store *fresh = makeStore(true);
        fresh->restore();
        // A new store's notice is empty, so the first text in it marks the end of restore(). In
        // the "server gone" row no service could answer, and the expected text is still the plain
        // request to log in.
        QTRY_VERIFY_WITH_TIMEOUT(!fresh->notice().isEmpty(), 10000);
        QCOMPARE(fresh->notice(), QString("请登录岚驿 AI 账号"));
        QVERIFY(!fresh->authenticated());
    }

    // A thread list still on its way when the session ends fails with the closed channel;
    // that failure must not cover what the end of the session left in the banner.
    void listFailingAtSessionEndKeepsTheNotice_data()
    {
        QTest::addColumn<bool>("expire");
        // What the banner must still show at the end: nothing after a logout the user asked for,
        // the expiry text after a refused call. An error from the failed list would replace either
        // one.
        QTest::addColumn<QString>("notice");
        QTest::newRow("logout") << false << QString();
        QTest::newRow("expiry") << true << QString("登录已过期，请重新登录");
    }
    void listFailingAtSessionEndKeepsTheNotice()
    {
        QFETCH(bool, expire);
        QFETCH(QString, notice);
        Store *store = makeStore();
        unlockLocally(store, "d1");
        QVERIFY(signIn(store));
        QTRY_COMPARE(store->threads().size(), 15);
        // The list request from sign-in has to end first. Otherwise the handler set below could
        // catch that request instead of the one made by refreshDevice().
        QTRY_VERIFY(!store->loading());
        bool held = false;
        // Holding the reply keeps the request pending on the store's side, so it is certain to be
        // under way when the session ends. The flag shows that the request has reached the
        // service.
        service->onCommand("list", [&](const QJsonObject &) {
            held = true;
            return std::optional(FakeService::Reply::held());
        });
        store->refreshDevice("d1");
        QTRY_VERIFY(held);

        if (expire) {
            // Any API call refused with 401 ends the session.
            account->sessionValid = false;
            // The :: is required: the new variable is already in scope inside its own initializer,
            // so a plain probe would name the variable and not the function.
            auto probe = ::probe(store->relay()->api("me"));
            QTRY_VERIFY(probe->done);
            QVERIFY(!store->authenticated());
        } else {
            QSignalSpy done(store, &Store::loggedOut);
            store->logout();
            QVERIFY(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
        }
        // The end of loading shows that the pending list was given up. Settling then lets late
        // events run before the comparison, since an unwanted error text could still arrive after
        // that point.
        QTRY_VERIFY(!store->loading());
        QVERIFY(barrier::settle(store, *service));
        QCOMPARE(store->notice(), notice);
    }

    void restoreFromTheKeychainOnANewStore()
    {
        {
            // The login keeps the session cookie in the keychain.
            Store *store = makeStore(true);
            QSignalSpy finished(store, &Store::loginFinished);
            store->login(account->name, account->password);
            QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 5000));
            QVERIFY(finished.first().first().toBool());
            // Deleted without a logout, as when the application is closed, so the keychain item
            // stays for the next store.
            delete store;
        }
        Store *store = makeStore(true);
        QSignalSpy busy(store, &Store::busyChanged);
        store->restore();
        QTRY_VERIFY_WITH_TIMEOUT(store->authenticated(), 10000);
        QTRY_VERIFY(!store->busy());
        QCOMPARE(store->account(), account->name);
        // The second store never logged in, so the cookie on its "/api/me" request can only come
        // from the keychain. last() picks the newest such request.
        QVERIFY(service->requests("/api/me").last().header("Cookie").contains("session=fake-session-1"));
        QTRY_VERIFY(store->connected());

        // Restoring again while signed in does nothing at all.
        busy.clear();
        store->restore();
        // The spy was emptied just before, so changes from the first restore do not count. A
        // second restore that began any work would show up here as a busyChanged.
        QCOMPARE(busy.size(), 0);

        // After logout the item is gone: a restore on a new store asks for the login.
        QSignalSpy done(store, &Store::loggedOut);
        store->logout();
        QVERIFY(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
        Store *fresh = makeStore(true);
        fresh->restore();
        QTRY_VERIFY_WITH_TIMEOUT(!fresh->notice().isEmpty(), 10000);
        QCOMPARE(fresh->notice(), QString("请登录岚驿 AI 账号"));
        QVERIFY(!fresh->authenticated());
        QVERIFY(!fresh->busy());
    }

    // Logout clears the local session without waiting for the keyring: a Secret Service that
    // stalls (a prompt, a hung daemon) does not hold the window on the signed-in workspace. The
    // item is removed once the keyring answers again.
    void logoutDoesNotWaitForAStalledKeyring()
    {
        Store *store = makeStore(true);
        QSignalSpy finished(store, &Store::loginFinished);
        store->login(account->name, account->password);
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 5000));
        QVERIFY(finished.first().first().toBool());
        QTRY_VERIFY(store->connected());

        // Asks the bus for the process that owns the secrets name, so the real keyring daemon can
        // be paused by its process id.
        const QDBusReply<uint> daemon =
            QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
        // Must come before kill(): the value of a failed reply may read as 0, and kill(0, ...)
        // signals the whole process group, which would stop the test itself.
        QVERIFY2(daemon.isValid(), qPrintable(daemon.error().message()));
        const pid_t keyring = pid_t(daemon.value());
        // SIGSTOP freezes the daemon but leaves its connection and name on the bus. Calls to it
        // therefore stay unanswered instead of failing at once, which is the stall this test
        // needs.
        QCOMPARE(::kill(keyring, SIGSTOP), 0);
        // A failed check returns early from the function. The guard then wakes the daemon, which
        // would otherwise stay frozen for the following tests and for the whole desktop session.
        auto resume = qScopeGuard([keyring] { ::kill(keyring, SIGCONT); });

        QSignalSpy done(store, &Store::loggedOut);
        store->logout();
        // The daemon is still stopped here, so loggedOut can arrive within three seconds only if
        // the logout does not depend on the keyring's answer.
        QVERIFY(done.wait(3000));
        QVERIFY(!store->authenticated());
        QVERIFY(!store->connected());
        QCOMPARE(store->account(), QString());
        QVERIFY(!service->requests("/api/logout").isEmpty());

        // The guard is switched off so that the daemon is resumed here, with the result checked,
        // and before the fresh store needs the keyring. Leaving it to the guard would resume it
        // only at the end of the function.
        resume.dismiss();
        QCOMPARE(::kill(keyring, SIGCONT), 0);
        Store *fresh = makeStore(true);
        fresh->restore();
        QTRY_VERIFY_WITH_TIMEOUT(!fresh->notice().isEmpty(), 10000);
        QCOMPARE(fresh->notice(), QString("请登录岚驿 AI 账号"));
    }

    // The offline preview reaches nothing: binding a computer, any command or file says that the
    // preview is not connected, at once; after logout the relay works again.
    void previewSaysItIsNotConnected()
    {
        Store *store = makeStore();
        store->demo();
        const QString preview = QStringLiteral("本地界面预览未连接服务器，此操作不可用");
        // pair() reports its refusal through the store's notice, while the two relay calls below
        // report theirs as the error of their own task. All three must carry the same text.
        auto code = probe(store->pair());
        QTRY_VERIFY(code->done);
        QCOMPARE(store->notice(), preview);
        auto listed = probe(store->relay()->command(QStringLiteral("list"), {}));
        auto file = probe(store->relay()->publicData(QStringLiteral("/clients.json")));
        QTRY_VERIFY(listed->done && file->done);
        QCOMPARE(listed->error, preview);
        QCOMPARE(file->error, preview);
        // The right message alone would not show that the call stayed local, so the service's own
        // record is checked for a pairing request too.
        QVERIFY(service->requests("/api/pair").isEmpty());

        QSignalSpy done(store, &Store::loggedOut);
        store->logout();
        QTRY_COMPARE(done.size(), 1);
        // Preview mode must end with the logout. If it stayed on, the relay would go on refusing
        // calls and the login below could not succeed.
        QVERIFY(!store->relay()->preview());
        QVERIFY(logIn(store));
    }

    void deviceListWithoutTheSelectedDeviceDropsIt()
    {
        Store *store = makeStore();
        unlockLocally(store, "d1");
        unlockLocally(store, "d2", 'm');
        account->devices[1] = FakeAccount::device("d2", "笔记本");
        QVERIFY(signIn(store));
        QTRY_COMPARE(store->threads().size(), 15);
        store->chooseThread(QString("t2"));
        store->setDraft("写到一半");
        QCOMPARE(sealedFiles().size(), 1);

        // Removes d1, the selected device, and then sends the shorter list as a device event,
        // while t2 is open with a half-written draft.
        account->devices.removeFirst();
        account->pushDevices();
        QTRY_COMPARE(store->devices().size(), 1);
        QCOMPARE(store->draft(), QString());
        QCOMPARE(store->threadID(), std::nullopt);
        // Nothing selected any more, so the first listed device is chosen.
        QCOMPARE(store->deviceID(), std::optional<QString>("d2"));
        QVERIFY(!store->catalogs().contains("d1"));
        // The composer was emptied because its device vanished, not because the user erased the
        // text. Only the second case may delete the file, so the count stays at 1.
        QCOMPARE(sealedFiles().size(), 1);

        // Typing now belongs to d2's composer, never to the vanished thread's draft.
        QTRY_COMPARE(store->threads().size(), 3);
        store->chooseThread(QString("n1"));
        store->setDraft("另一台");
        // One file belongs to d1's t2 and one to d2's n1. A count of 1 would mean that the new
        // text went into the old draft's file.
        QCOMPARE(sealedFiles().size(), 2);

        // The vanished device was never locked, but its draft key ends with the session.
        QVERIFY(store->draftRepository().hasKey("d1"));
        QSignalSpy done(store, &Store::loggedOut);
        store->logout();
        QVERIFY(QTest::qWaitFor([&] { return !done.isEmpty(); }, 10000));
        // The keys of both devices go, including that of d1, which is no longer in the device
        // list. The sealed files stay, as the count below shows, and can be read again once the
        // key is back.
        QVERIFY(!store->draftRepository().hasKey("d1"));
        QVERIFY(!store->draftRepository().hasKey("d2"));
        QCOMPARE(sealedFiles().size(), 2);
    }

    void staleListReplyIsDropped()
    {
        Store *store = makeStore();
        unlockLocally(store, "d1");
        QVERIFY(signIn(store));
        QTRY_COMPARE(store->threads().size(), 15);
        QTRY_VERIFY(!store->loading());

        // The id of the held request is kept so that sendResult() can answer exactly that request
        // later, after the lists have changed.
        QString heldId;
        service->onCommand("list", [&](const QJsonObject &request) {
            heldId = request.value("id").toString();
            return std::optional(FakeService::Reply::held());
        });
        store->refreshDevice("d1");
        QTRY_VERIFY(!heldId.isEmpty());
        QVERIFY(store->loading());

        account->threads["d1"] = {FakeAccount::thread("fresh", "推送的新列表")};
        account->pushThreads("d1");
        // The pushed list must be applied although a request is still open: 15 rows become one.
        QTRY_COMPARE(store->threads().size(), 1);

        service->sendResult(heldId, account->listReply("d1", 15));
        // The late answer still has to end the loading state, even when the store has a newer
        // list.
        QTRY_VERIFY(!store->loading());
        QCOMPARE(store->threads().size(), 1);
        QCOMPARE(store->threads().first().id, QString("fresh"));
        QCOMPARE(store->catalogs().value("d1").size(), 1);

        // A reply for a device that left the list meanwhile is dropped as well.
        heldId.clear();
        store->refreshDevice("d1");
        QTRY_VERIFY(!heldId.isEmpty());
        account->devices.removeFirst();
        account->pushDevices();
        QTRY_COMPARE(store->deviceID(), std::optional<QString>("d2"));
        service->sendResult(heldId, account->listReply("d1", 15));
        QTRY_VERIFY(!store->loading());
        QVERIFY(!store->catalogs().contains("d1"));
        // d2 was never unlocked here and has no list of its own, so rows on screen could only be
        // d1's, placed under the wrong device by the late reply.
        QVERIFY(store->threads().isEmpty());
    }

    void badDeviceAndThreadListsKeepTheStoreConsistent()
    {
        Store *store = makeStore();
        unlockLocally(store, "d1");
        // Stops the account's regular device list from being sent on connect, so the malformed
        // list pushed below is the first one the store sees.
        account->pushDevicesOnConnect = false;
        QVERIFY(logIn(store));
        QTRY_VERIFY(store->relay()->isConnected());
        store->relay()->allowDevice("d1");
        // Four rows, of which one survives: the second repeats the id d1, the third has no id and
        // the fourth has a number as its id. For the repeated id the first row wins, so the name
        // stays the first one.
        service->push(QJsonObject{
            {"type", "devices"},
            {"devices",
             QJsonArray{
                 QJsonObject{{"id", "d1"}, {"name", "工作站"}, {"online", true}, {"pinUnlocked", true}},
                 QJsonObject{{"id", "d1"}, {"name", "重复"}, {"online", false}},
                 QJsonObject{{"name", "没有标识"}}, QJsonObject{{"id", 42}, {"online", "yes"}}}}});
        QTRY_VERIFY(store->connected());
        QCOMPARE(store->devices().size(), 1);
        QCOMPARE(store->devices().first().name, QString("工作站"));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));

        // Thousands of rows with repeated and missing ids, and mistyped keys.
        QJsonArray rows;
        // The ids run from r0 to r2499 and then again, so 5000 rows hold 2500 different ids. With
        // the row without an id dropped as well, 2500 threads remain. The numeric titles fall back
        // to the untitled text.
        for (int i = 0; i < 5000; ++i)
            rows.append(QJsonObject{{"id", QString("r%1").arg(i % 2500)}, {"title", i}, {"updated_at", "x"}});
        rows.append(QJsonObject{{"title", "没有标识"}});
        // Wrong types are not converted: "yes" is not a boolean, so hasMore() is false, and the 7
        // among the providers is skipped while "codex" is kept.
        service->push(QJsonObject{{"type", "threads"},
                                  {"deviceId", "d1"},
                                  {"threads", rows},
                                  {"hasMore", "yes"},
                                  {"providers", QJsonArray{"codex", 7}}});
        QTRY_COMPARE(store->threads().size(), 2500);
        QCOMPARE(store->threads().first().title, QString("未命名会话"));
        QVERIFY(!store->hasMore());
        QCOMPARE(store->providers().value("d1"), QList<Agent>{Agent::Codex});
        QCOMPARE(store->activityRows().size(), 2500);

        // A list whose rows are not all objects counts as empty: nothing is selected, and a
        // thread list for the vanished device changes nothing.
        service->push(
            QJsonObject{{"type", "devices"}, {"devices", QJsonArray{QJsonObject{{"id", "d1"}}, "d2"}}});
        QTRY_VERIFY(store->devices().isEmpty());
        QCOMPARE(store->deviceID(), std::nullopt);
        QVERIFY(store->catalogs().isEmpty());
        service->push(QJsonObject{{"type", "threads"}, {"deviceId", "d1"}, {"threads", QJsonArray{}}});
        store->chooseDevice(QString("d1"));
        // d1 is no longer listed, so choosing it by id has no effect and the selection stays
        // empty.
        QCOMPARE(store->deviceID(), std::nullopt);
        // The thread list pushed for d1 should change nothing, so there is no visible change to
        // wait for. Settling gives the store time to handle it before the catalogs are checked.
        QVERIFY(barrier::settle(store, *service));
        QVERIFY(store->catalogs().isEmpty());
        // A malformed list costs the devices but not the channel, so the status still says
        // connected.
        QCOMPARE(store->status(), QString("已连接"));
    }

    void securityListIsCleanedLikeTheDeviceEvent()
    {
        // d1 is locked on the service's side too, so access can only come from the unlock() call
        // further down, whose reply carries the device list under test.
        harness->access->setUnlocked("d1", false);
        Store *store = makeStore();
        QVERIFY(harness->signIn(store, {}));
        // The "security" reply an unlock reads repeats d1 and holds a row without an id.
        account->devices.append(FakeAccount::device("d1", "重复", false));
        account->devices.append(QJsonObject{{"name", "没有标识"}, {"online", true}});
        auto unlocking = probe(store->unlock("d1", "1234"));
        QTRY_VERIFY(unlocking->done);
        QVERIFY2(unlocking->succeeded, qPrintable(unlocking->error));
        // The account now holds d1, d2, a second d1 and a row without an id, which must come out
        // as two devices. The repeated d1 is offline with another name, so the name and online
        // checks show that the first row was kept.
        QCOMPARE(store->devices().size(), 2);
        QCOMPARE(store->devices().first().name, QString("工作站"));
        QVERIFY(store->devices().first().online);
        QVERIFY(store->isUnlocked(QString("d1")));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
    }

    void draftIsSealedAndRestoredByANewStore()
    {
        Store *store = makeStore();
        unlockLocally(store, "d1");
        QVERIFY(signIn(store));
        QTRY_COMPARE(store->threads().size(), 15);
        store->chooseProvider(Agent::Codex);
        store->chooseThread(QString("t4"));
        store->setDraft("你好，世界");
        const QStringList files = sealedFiles();
        QCOMPARE(files.size(), 1);
        QFile sealed(files.first());
        QVERIFY(sealed.open(QIODevice::ReadOnly));
        // The file must not contain the text in the clear, so its raw bytes are searched for the
        // start of the draft in UTF-8.
        QVERIFY(!sealed.readAll().contains(QString("你好").toUtf8()));
        QVERIFY(store->saveDraft());
        delete store;

        // A new store on the same folder: the draft shows again once the device is unlocked.
        Store *next = makeStore();
        // The key is in place before sign-in, so the draft can be opened as soon as d1 is listed.
        unlockLocally(next, "d1");
        QVERIFY(signIn(next));
        // No thread is chosen in this store: the saved draft itself brings back its device, thread
        // and text.
        QTRY_COMPARE(next->threadID(), std::optional<QString>("t4"));
        QCOMPARE(next->deviceID(), std::optional<QString>("d1"));
        QCOMPARE(next->draft(), QString("你好，世界"));

        // Emptying the composer removes the draft file.
        next->setDraft(QString());
        QVERIFY(sealedFiles().isEmpty());
    }

    void reopenedDraftReplacesWhatWasOpen()
    {
        account->devices[1] = FakeAccount::device("d2", "笔记本");
        Store *store = makeStore();
        unlockLocally(store, "d1");
        unlockLocally(store, "d2", 'm');
        QVERIFY(signIn(store));
        store->chooseDevice(QString("d2"));
        QTRY_COMPARE(store->threads().size(), 3);
        store->chooseThread(QString("n1"));
        store->setDraft("笔记本上的草稿");
        delete store;

        // The next store holds both keys, but d2 is offline and its access not granted yet, so
        // its draft waits while the user works on d1.
        account->devices[1] = FakeAccount::device("d2", "笔记本", false);
        store = makeStore();
        unlockLocally(store, "d1");
        // Sets the draft key alone, without granting access to d2. The bytes repeat the fill 'm'
        // used when the draft was sealed, since a different key could not open it.
        store->draftRepository().setKey("d2", QByteArray(32, 'm'));
        QVERIFY(harness->signIn(store, {"d1"}));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QTRY_COMPARE(store->threads().size(), 15);
        QTRY_VERIFY(!store->loading());
        store->chooseThread(QString("t1"));
        service->push(QJsonObject{{"type", "state"},
                                  {"deviceId", "d1"},
                                  {"threadId", "t1"},
                                  {"state", QJsonObject{{"status", "idle"}, {"title", "甲"}}},
                                  {"sync", QJsonObject{{"revision", "r1"}}}});
        // t1 needs a snapshot on screen first, otherwise the later check that the snapshot is gone
        // would pass without testing anything.
        QTRY_VERIFY(store->snapshot().has_value());

        // d2 comes online with its access: its draft's thread is reopened, and nothing of t1
        // (transcript, d1's thread list) stays on screen under it.
        unlockLocally(store, "d2", 'm');
        account->devices[1] = FakeAccount::device("d2", "笔记本");
        account->pushDevices();
        // d2 now has its key, its access and its online state, so the waiting draft moves the
        // selection away from d1 although the user did not choose anything.
        QTRY_COMPARE(store->deviceID(), std::optional<QString>("d2"));
        QCOMPARE(store->threadID(), std::optional<QString>("n1"));
        QCOMPARE(store->draft(), QString("笔记本上的草稿"));
        QVERIFY(!store->snapshot().has_value());
        // Ids starting with "t" belong to d1 and those starting with "n" to d2. The loop accepts
        // an empty list, as d2's own rows may still be on their way; the wait below then asks for
        // all three.
        for (const Conversation &row : store->threads())
            QVERIFY(!row.id.startsWith("t"));
        QTRY_COMPARE(store->threads().size(), 3);
        QCOMPARE(store->title(), QString("会话 1"));
        QTRY_COMPARE(service->messages("subscribe").last().json.value("threadId").toString(), QString("n1"));
    }

    void draftOfALockedDeviceIsNeitherSavedNorShown()
    {
        Store *store = makeStore();
        QVERIFY(signIn(store));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        store->setDraft("不应写入");
        // d1 is selected but was never unlocked. The draft is refused without a file and, as the
        // last check shows, without a notice.
        QVERIFY(!store->saveDraft());
        QVERIFY(sealedFiles().isEmpty());
        QCOMPARE(store->notice(), QString());
    }

    void unreadableDraftIsReportedAndKept()
    {
        Store *store = makeStore();
        unlockLocally(store, "d1");
        QVERIFY(signIn(store));
        QTRY_COMPARE(store->threads().size(), 15);
        store->chooseThread(QString("t1"));
        store->setDraft("第一份");
        store->chooseThread(QString("t2"));
        store->setDraft("第二份");
        QCOMPARE(sealedFiles().size(), 2);
        delete store;

        // t1's file damaged on disk: the other draft still loads, the damaged one is reported
        // and kept exactly as it was: when the user types into t1's composer it is moved aside,
        // byte for byte, and the new draft is written in its place.
        const QString damagedPath = harness->drafts.path() + "/" + DraftRepository::hash(account->name) +
                                    "/" + DraftRepository::hash("d1|codex|t1") + ".sealed";
        QStringList files{damagedPath};
        // The path is built as account hash, then the hash of device, agent and thread. This check
        // catches a changed naming scheme; opening for writing would create a missing file, and
        // the test would then damage nothing.
        QVERIFY(QFileInfo::exists(damagedPath));
        QFile damaged(files.first());
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Still well-formed JSON that names d1, but its data is not what the store sealed, so the
        // draft of t1 can no longer be read.
        damaged.write("{\"device\":\"d1\",\"data\":\"AAAA\"}");
        damaged.close();
        // Read back from disk before any new store starts, as the reference for the byte
        // comparison with the file that was moved aside.
        const QByteArray damagedBytes = [&] {
            QFile f(files.first());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();

        Store *next = makeStore();
        unlockLocally(next, "d1");
        QVERIFY(signIn(next));
        QVERIFY(next->notice().startsWith("草稿读取失败，原文件已保留："));
        QTRY_COMPARE(next->threadID(), std::optional<QString>("t2"));
        QCOMPARE(next->draft(), QString("第二份"));
        next->chooseThread(QString("t1"));
        // An unreadable draft shows as an empty composer. That emptiness must not count as the
        // user erasing the draft, or the damaged file would be deleted.
        QCOMPARE(next->draft(), QString());
        next->setDraft("新写的");
        QCOMPARE(next->notice(), QString("这个会话原有一份无法读取的草稿，已另存保留；新草稿照常保存"));
        // Draft work has to be finished before the folder is listed, or the moved file and the new
        // one might not be there yet.
        harness->settleDrafts();
        const QString folder = QFileInfo(damagedPath).path();
        const QStringList kept = QDir(folder).entryList({"*.sealed-kept"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile again(folder + "/" + kept.first());
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), damagedBytes);
        // The new draft takes over the regular name, so after typing both files exist: the damaged
        // one under its kept name and the new one here.
        QVERIFY(QFileInfo::exists(damagedPath));
        // Leaving t1 and coming back makes the store look up t1's draft again, so the last check
        // does not merely read what was still in the composer.
        next->chooseThread(QString("t2"));
        next->chooseThread(QString("t1"));
        QCOMPARE(next->draft(), QString("新写的"));
    }

    void demoShowsTheFixedPreview()
    {
        Store *store = makeStore();
        store->demo();
        // Everything the preview shows is checked right after demo() without waiting, so it has to
        // be in place when the call returns.
        QVERIFY(store->authenticated());
        QVERIFY(store->connected());
        QCOMPARE(store->account(), QString("界面预览"));
        QCOMPARE(store->devices().size(), 1);
        const Device demoDevice = store->devices().first();
        QCOMPARE(demoDevice.id, QString("demo"));
        QCOMPARE(demoDevice.name, QString("我的电脑"));
        QCOMPARE(demoDevice.role, QString("view"));
        QVERIFY(demoDevice.online);
        QVERIFY(!demoDevice.pinUnlocked);
        QCOMPARE(store->deviceID(), std::optional<QString>("demo"));
        QCOMPARE(store->threadID(), std::optional<QString>("welcome"));
        QCOMPARE(store->threads().size(), 1);
        QCOMPARE(store->threads().first().title, QString("欢迎使用岚驿 AI"));
        QCOMPARE(store->threads().first().project, QString("原生 Linux 客户端"));
        QCOMPARE(store->title(), QString("欢迎使用岚驿 AI"));
        QVERIFY(store->snapshot().has_value());
        QCOMPARE(store->snapshot()->items.size(), 2);
        QCOMPARE(store->snapshot()->items.at(0).text, QString("我希望在 Mac 上直接使用原生客户端。"));
        QCOMPARE(
            store->snapshot()->items.at(1).text,
            QString(
                "**岚驿 AI · Linux**\n\n从左侧选择电脑和应用，再打开会话。消息、图片与问答均由原生控件呈现。"
                "\n\n这是一份本地界面预览，没有连接真实会话。"));
        QCOMPARE(store->notice(), QString("本地界面预览 · 未连接服务器"));
        // The preview device is online but not unlocked, so the status asks for the PIN and
        // nothing can be written, although the conversation itself is shown.
        QCOMPARE(store->status(), QString("电脑已锁定，请输入 4 位 PIN"));
        QVERIFY(!store->writable());
        // Gives a stray request time to reach the service before the two records are found empty.
        // Checked at once, they would be empty in any case.
        QVERIFY(barrier::settle(store, *service));
        QVERIFY(service->requests().isEmpty());
        QVERIFY(service->messages().isEmpty());
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so its generated .moc has to be included
// below it; without that the program would not link.
QTEST_MAIN(TestStoreSession)
#include "tst_storesession.moc"
