/*
 * Runs a Store against an in-process fake service and judges it from two sides: the state the
 * Store exposes, and the commands and HTTP requests the service recorded. A typical test takes a
 * locked or unlocked store from the helpers, changes what the fake computer grants, refuses or
 * forgets, then locks, unlocks, drops the channel or moves the wall clock. Tasks run on the event
 * loop, so a test has to keep it spinning until their result is in. The harness is rebuilt for
 * each test, while the timer scale belongs to the whole process and has to be reset.
 */
#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/FakeDevice.h"
#include "support/StoreHarness.h"
#include "support/TaskProbe.h"
#include "workspace/SystemActivity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Device access against the fake service: unlocking with the PIN, bad grants, expiry on the
// wall clock, the user's lock and its re-delivery, and the way back after a dropped channel
// (reconnect loop, "pinResume", the selection put back), down to a 401 that ends the session
// and removes the session's keychain item.
class TestPinAccess : public QObject
{
    Q_OBJECT

private:
    // Built by init() and dropped by cleanup(), which QTest runs around each data row as well, so
    // account names, refusals, command handlers and records set in one row do not reach the next.
    std::unique_ptr<StoreHarness> harness;
    // Lives as long as the test object, unlike the harness: XDG_RUNTIME_DIR points here from
    // initTestCase() on, and the folder goes away with the object.
    QTemporaryDir runtime;

    // Counts what the service has recorded since the harness was built or since the last
    // clearRecords(). An exact count such as "one pinLock" therefore depends on where a test
    // clears the records.
    int sent(const QString &action) const { return int(harness->service->messages(action).size()); }
    int requested(const QString &path) const { return int(harness->service->requests(path).size()); }

    // A signed-in store with d1 selected and locked: the relay reports no device unlocked.
    Store *lockedStore(bool persistentCredentials = false)
    {
        // Set before the store signs in, so that the first state it learns already has d1 locked.
        harness->access->setUnlocked("d1", false);
        Store *store = harness->makeStore(persistentCredentials);
        if (!harness->signIn(store, {}))
            return nullptr;
        // Helpers that return a pointer cannot use QVERIFY, which leaves the function with a plain
        // return. They hand back nullptr instead, and the caller's QVERIFY(store) turns that into
        // the failure.
        if (store->deviceID() != std::optional<QString>("d1") || store->isUnlocked(QString("d1")))
            return nullptr;
        return store;
    }
    // The same after a PIN unlock of d1 with its first page of threads listed.
    Store *unlockedStore(bool persistentCredentials = false)
    {
        Store *store = lockedStore(persistentCredentials);
        if (!store)
            return nullptr;
        auto unlocking = probe(store->unlock("d1", "1234"));
        if (!QTest::qWaitFor([&] { return unlocking->done; }, 5000) || !unlocking->succeeded)
            return nullptr;
        // The unlock's task can end before its list of threads has arrived, so the helper waits
        // for both the full first page of 15 and the end of loading. Without this a test could
        // lock or drop the channel in the middle of the listing.
        if (!QTest::qWaitFor([store] { return store->threads().size() == 15 && !store->loading(); }, 5000))
            return nullptr;
        return store;
    }
    // Scales every timer down for a test of one of them: the reconnect loop's 3 s become
    // 150 ms, the expiry's periodic check 3 s; the heartbeat still leaves half a second for a pong.
    static void timersUnderTest() { durations::setScale(0.05); }
    // The draft of `key` as a fresh repository with d1's key reads it from disk.
    std::optional<QString> stored(const QString &key) const
    {
        // The key is taken from the fake computer and not from the store, so the file can be read
        // back even while the store is locked and its own repository has given the key up. Load
        // failures are not looked at: a draft that cannot be read comes out as none.
        DraftRepository reader(harness->drafts.path());
        reader.setKey("d1", harness->access->computer("d1").cacheKey);
        for (const SavedDraft &saved : reader.load(harness->account->name).drafts)
            if (saved.key == key)
                return saved.text;
        return std::nullopt;
    }
    // Starts the task and spins the event loop for up to 5 s until it ends. It does not fail the
    // test by itself: a task that is still running comes back with the error "(still running)", so
    // the caller has to check succeeded or error. Tests that must act while a task is under way
    // use probe() directly.
    static std::shared_ptr<TaskProbe<void>> finished(QCoro::Task<> task)
    {
        auto result = probe(std::move(task));
        if (!QTest::qWaitFor([&] { return result->done; }, 5000))
            result->error = QStringLiteral("(still running)");
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A private temporary root of this test alone: other programs of the same user may
        // use the shared one meanwhile.
        QVERIFY(runtime.isValid());
        // A runtime directory has to belong to its owner alone, mode 0700, and programs that look
        // it up may reject a wider one.
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Done once, before init() builds the first harness, so that whatever a store or relay
        // derives from the variable already lies below this folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    void init()
    {
        // Real durations by default: at a small scale the channel's heartbeat wants its pong
        // within a few milliseconds and a loaded machine drops the channel in the middle of a
        // test. The tests of a timer scale the timers down themselves (timersUnderTest()).
        durations::setScale(1.0);
        // Comes after the scale is reset, so that no timer the harness starts runs at the 0.05 a
        // previous test may have left.
        harness = std::make_unique<StoreHarness>();
    }
    void cleanup() { harness.reset(); }

    void pinUnlockInstallsAccessAndListsThreads()
    {
        Store *store = lockedStore();
        QVERIFY(store);
        QCOMPARE(store->status(), QString("电脑已锁定，请输入 4 位 PIN"));
        // Set up before the unlock starts, since a spy sees only what is emitted after its
        // construction.
        QSignalSpy unlocked(store, &Store::unlockStateChanged);

        auto unlocking = finished(store->unlock("d1", "1234"));
        QVERIFY2(unlocking->succeeded, qPrintable(unlocking->error));
        QVERIFY(store->isUnlocked(QString("d1")));
        QVERIFY(!unlocked.isEmpty());

        // The PIN travelled only inside the envelope.
        QCOMPARE(sent("pinChallenge"), 1);
        const auto envelope = harness->service->messages("pinUnlock").first();
        for (const char *key : {"deviceId", "challengeId", "publicKey", "iv", "ciphertext"})
            QVERIFY2(envelope.json.contains(key), key);
        // The parsed check covers a field named "pin" at the top level only, so the raw text is
        // searched as well, which finds the PIN as a string value at any depth. The quotes belong
        // to the search: a bare 1234 could turn up by chance within an identifier or a ciphertext.
        QVERIFY(!envelope.json.contains("pin"));
        QVERIFY(!envelope.raw.contains("\"1234\""));
        QCOMPARE(requested("/api/security"), 1);
        QCOMPARE(harness->service->requests("/api/security").first().method, QByteArray("GET"));

        QTRY_COMPARE(store->threads().size(), 15);
        QTRY_VERIFY(!store->loading());
        QCOMPARE(store->status(), QString("已连接"));
        QVERIFY(store->writable());

        // The draft key of the grant seals the drafts of the device.
        store->chooseThread(QString("t2"));
        store->setDraft("解锁后的草稿");
        QCOMPARE(harness->sealedFiles().size(), 1);
        // Opening the file with the fake computer's own key shows that the store sealed the draft
        // under the key of the grant and not under one of its own.
        DraftRepository reader(harness->drafts.path());
        reader.setKey("d1", harness->access->computer("d1").cacheKey);
        QCOMPARE(reader.load(harness->account->name).drafts.first().text, QString("解锁后的草稿"));
    }

    // unlocksSent tells the two kinds of refusal apart: a wrong PIN of the right form travels to
    // the computer and is refused there (1), a malformed one is stopped in the store (0).
    void refusedUnlockKeepsTheDeviceLocked_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("unlocksSent");
        QTest::newRow("wrong PIN") << "0000"
                                   << "PIN 不正确，请重试" << 1;
        QTest::newRow("three digits") << "123"
                                      << "请输入 4 位数字 PIN" << 0;
        // Four characters that QChar::isDigit() accepts, since they are decimal digits in Unicode.
        // The row holds the check to ASCII 0 to 9, where a test of length and isDigit() alone
        // would let them through.
        QTest::newRow("full-width digits") << "１２３４"
                                           << "请输入 4 位数字 PIN" << 0;
    }
    void refusedUnlockKeepsTheDeviceLocked()
    {
        QFETCH(QString, pin);
        QFETCH(QString, error);
        QFETCH(int, unlocksSent);
        Store *store = lockedStore();
        QVERIFY(store);
        auto unlocking = finished(store->unlock("d1", pin));
        QVERIFY(unlocking->failed());
        QCOMPARE(unlocking->error, error);
        QCOMPARE(sent("pinUnlock"), unlocksSent);
        QCOMPARE(requested("/api/security"), 0);
        QVERIFY(!store->isUnlocked(QString("d1")));
        QVERIFY(!store->draftRepository().hasKey("d1"));

        // The next try with the right PIN goes through: the failed one left no token behind.
        auto retry = finished(store->unlock("d1", "1234"));
        QVERIFY2(retry->succeeded, qPrintable(retry->error));
        QVERIFY(store->isUnlocked(QString("d1")));
    }

    // Each row breaks one thing in a grant. The lengths 31, 32 and 33 are chosen with care: all
    // three encode to 44 Base64 characters, with two, one and no padding signs, so only the
    // decoded length tells a good key from a bad one.
    void invalidGrantIsRefusedBeforeAnythingChanges_data()
    {
        const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
        QTest::addColumn<QJsonObject>("grant");
        QTest::newRow("unlocked false") << QJsonObject{{"unlocked", false}, {"cacheKey", key}};
        QTest::newRow("unlocked as text") << QJsonObject{{"unlocked", "true"}, {"cacheKey", key}};
        QTest::newRow("no key") << QJsonObject{{"unlocked", true}};
        QTest::newRow("31 bytes") << QJsonObject{
            {"unlocked", true}, {"cacheKey", QString::fromLatin1(QByteArray(31, 'k').toBase64())}};
        QTest::newRow("33 bytes") << QJsonObject{
            {"unlocked", true}, {"cacheKey", QString::fromLatin1(QByteArray(33, 'k').toBase64())}};
        QTest::newRow("not Base64") << QJsonObject{{"unlocked", true}, {"cacheKey", "這不是密钥!!"}};
        // Decodes to a proper 32 bytes in the URL alphabet, so the alphabet is the only thing
        // wrong with it. Bytes of 0xfb give the group "-_v7" again and again, which holds both
        // characters that standard Base64 lacks. QByteArray's default decoding skips such
        // characters without reporting them, so a check has to ask for strict decoding or look at
        // the length.
        QTest::newRow("Base64url alphabet") << QJsonObject{
            {"unlocked", true},
            {"cacheKey",
             QString::fromLatin1(QByteArray(32, char(0xfb)).toBase64(QByteArray::Base64UrlEncoding))}};
        QTest::newRow("key as number") << QJsonObject{{"unlocked", true}, {"cacheKey", 42}};
    }
    void invalidGrantIsRefusedBeforeAnythingChanges()
    {
        QFETCH(QJsonObject, grant);
        Store *store = lockedStore();
        QVERIFY(store);
        harness->access->computer("d1").grant = grant;
        auto unlocking = finished(store->unlock("d1", "1234"));
        QCOMPARE(unlocking->error, QString("电脑未返回有效解锁授权"));
        // Access is held in three places that have to agree: the store's unlocked state, the draft
        // key in the repository and the relay's allowed devices. A refused grant may touch none of
        // them, and the security view is not even asked for.
        QCOMPARE(requested("/api/security"), 0);
        QVERIFY(!store->isUnlocked(QString("d1")));
        QVERIFY(!store->draftRepository().hasKey("d1"));
        QVERIFY(!store->relay()->allowedDevices().contains("d1"));
    }

    void grantWithoutAFutureEndLocksAtOnce_data()
    {
        QTest::addColumn<QJsonValue>("expiresAt");
        // Undefined stands for "leave the field out": the test removes expiresAt from a good grant
        // and puts the row's value in only when there is one.
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("negative") << QJsonValue(-5000);
        QTest::newRow("an hour ago") << QJsonValue(double(durations::wallClockMs() - 3600 * 1000));
        QTest::newRow("text") << QJsonValue("明天");
        QTest::newRow("null (NaN on the wire)") << QJsonValue(QJsonValue::Null);
    }
    // A grant whose end is missing, unreadable or past is not an error of the unlock: the task
    // succeeds, and the expiry then takes the access back. The test therefore expects success
    // first and waits for the revocation, and the selected device stays d1 so that the PIN form
    // still has its subject.
    void grantWithoutAFutureEndLocksAtOnce()
    {
        QFETCH(QJsonValue, expiresAt);
        Store *store = lockedStore();
        QVERIFY(store);
        QJsonObject grant = harness->access->grantFor("d1");
        grant.remove("expiresAt");
        if (!expiresAt.isUndefined())
            grant.insert("expiresAt", expiresAt);
        harness->access->computer("d1").grant = grant;
        QSignalSpy revoked(store, &Store::securityRevisionChanged);

        auto unlocking = finished(store->unlock("d1", "1234"));
        QVERIFY2(unlocking->succeeded, qPrintable(unlocking->error));
        QTRY_VERIFY(!revoked.isEmpty());
        QVERIFY(!store->isUnlocked(QString("d1")));
        QVERIFY(!store->draftRepository().hasKey("d1"));
        QVERIFY(!store->relay()->allowedDevices().contains("d1"));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QCOMPARE(sent("pinLock"), 0); // an expiry is local; nothing is sent
    }

    // Each row makes two jumps of the clock, one that must leave the device open and one that must
    // end it. For the one-hour grant the first lands at 59 minutes and the second at 2 h 59 min.
    void accessEndsOnTheWallClock_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<qint64>("lifetimeMs");
        QTest::addColumn<qint64>("stillOpenAfterMs"); // wall-clock jump that must not lock yet
        QTest::addColumn<qint64>("sleepMs");          // the machine's sleep: locks on the next check
        QTest::addColumn<bool>("wakeHook");           // checked by the wake-up hook, else by the timer
        const qint64 hour = 3600 * 1000;
        const qint64 day = 24 * hour;
        QTest::newRow("slept past the end, wake-up check") << 1.0 << hour << hour - 60000 << 2 * hour << true;
        QTest::newRow("slept past the end, periodic check") << 0.05 << hour << qint64(0) << 2 * hour << false;
        // The grant itself would last 240 hours. The first jump stops at 167 hours, one short of
        // seven days, and the next 2 hours reach 169, so a lock there can only come from the
        // seven-day limit.
        QTest::newRow("ten-day grant is cut at seven days")
            << 1.0 << 10 * day << 7 * day - hour << 2 * hour << true;
        // The lifetime of 1 in this row is not used: the test sees the row's name and writes 1e300
        // into the grant. That is far beyond what a qint64 can hold, and converting such a double
        // to an integer is undefined in C++, so the limit has to be applied before the conversion.
        QTest::newRow("absurd end is cut at seven days")
            << 1.0 << qint64(1) << 7 * day - hour << 2 * hour << true;
    }
    void accessEndsOnTheWallClock()
    {
        QFETCH(double, scale);
        QFETCH(qint64, lifetimeMs);
        QFETCH(qint64, stillOpenAfterMs);
        QFETCH(qint64, sleepMs);
        QFETCH(bool, wakeHook);
        // Scaled before the store exists, so that its periodic check starts with the row's
        // interval.
        durations::setScale(scale);
        Store *store = lockedStore();
        QVERIFY(store);
        if (QByteArray(QTest::currentDataTag()).startsWith("absurd")) {
            QJsonObject grant = harness->access->grantFor("d1");
            grant.insert("expiresAt", 1e300);
            harness->access->computer("d1").grant = grant;
        } else {
            harness->access->computer("d1").lifetimeMs = lifetimeMs;
        }
        auto unlocking = finished(store->unlock("d1", "1234"));
        QVERIFY2(unlocking->succeeded, qPrintable(unlocking->error));

        // Moves only the clock that the program reads; real timers do not run any faster for it.
        // This is what a sleeping machine looks like: the end has passed, yet no timer has fired,
        // and something has to compare the times again.
        durations::advanceWallClock(std::chrono::milliseconds(stillOpenAfterMs));
        store->checkAccessExpiry();
        // A lock might still be on its way through the event loop, so the test lets things settle
        // before it claims that the device is open.
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(store->isUnlocked(QString("d1")));

        durations::advanceWallClock(std::chrono::milliseconds(sleepMs));
        if (wakeHook) {
            store->checkAccessExpiry();
            QVERIFY(!store->isUnlocked(QString("d1")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!store->isUnlocked(QString("d1")), 10000); // a check every 3 s
        }
        QVERIFY(store->threads().isEmpty());
        QCOMPARE(store->status(), QString("电脑已锁定，请输入 4 位 PIN"));
    }

    void wakingMachineLocksAnEndedGrantAtOnce()
    {
        Store *store = lockedStore();
        QVERIFY(store);
        SystemActivity activity(false);
        SystemActivity::connectToStore(&activity, store);
        auto unlocking = finished(store->unlock("d1", "1234"));
        QVERIFY2(unlocking->succeeded, qPrintable(unlocking->error));
        // The first wake-up comes within the grant and must change nothing, which shows that
        // waking alone does not lock. Both results are checked right after the emit, with no turn
        // of the event loop between, so the lock has to happen within the signal's direct call.
        Q_EMIT activity.machineWoke();
        QVERIFY(store->isUnlocked(QString("d1")));
        durations::advanceWallClock(2h);
        Q_EMIT activity.machineWoke();
        QVERIFY(!store->isUnlocked(QString("d1")));
    }

    void newerUnlockOfTheSameDeviceWins()
    {
        Store *store = lockedStore();
        QVERIFY(store);
        // The first challenge is held; a second unlock starts and completes meanwhile.
        bool holdNext = true;
        // The first challenge finds holdNext true, sets it to false and is held without an answer.
        // Later ones find it false and return nullopt, which leaves the reply to the fake
        // computer, so the second unlock runs through normally.
        harness->service->onCommand("pinChallenge",
                                    [&](const QJsonObject &) -> std::optional<FakeService::Reply> {
                                        if (!std::exchange(holdNext, false))
                                            return std::nullopt;
                                        return FakeService::Reply::held();
                                    });
        auto first = probe(store->unlock("d1", "1234"));
        QTRY_COMPARE(sent("pinChallenge"), 1);
        auto second = finished(store->unlock("d1", "1234"));
        QVERIFY2(second->succeeded, qPrintable(second->error));

        // The late answer is a well-formed challenge, so the first unlock has no reason to stop
        // except that a newer one took its place. The single pinUnlock counted below is the second
        // attempt's: the first one ends before it sends the PIN.
        FakeDevice computer;
        harness->service->sendResult(harness->service->messages("pinChallenge").first().id(),
                                     computer.pinChallenge());
        QTRY_VERIFY(first->done);
        QCOMPARE(first->error, QString("授权已锁定或登录已变更"));
        QCOMPARE(sent("pinUnlock"), 1);
        QVERIFY(store->isUnlocked(QString("d1")));
    }

    // The computer accepts the PIN, but its answer arrives after the user has locked the device. A
    // valid grant must not reopen what was locked in the meantime, so the unlock has to notice,
    // once the reply is there, that its starting point no longer holds.
    void lockDuringTheUnlockVoidsIt()
    {
        Store *store = lockedStore();
        QVERIFY(store);
        harness->service->onCommand(
            "pinUnlock", [](const QJsonObject &) { return std::optional(FakeService::Reply::held()); });
        auto unlocking = probe(store->unlock("d1", "1234"));
        QTRY_COMPARE(sent("pinUnlock"), 1);
        auto locking = finished(store->lock("d1"));
        QVERIFY(locking->succeeded);
        QVERIFY(store->notice().isEmpty());

        harness->service->sendResult(harness->service->messages("pinUnlock").first().id(),
                                     harness->access->grantFor("d1"));
        QTRY_VERIFY(unlocking->done);
        QCOMPARE(unlocking->error, QString("登录或授权已变更，请重新验证"));
        QCOMPARE(requested("/api/security"), 0);
        QVERIFY(!store->isUnlocked(QString("d1")));
        QVERIFY(!store->draftRepository().hasKey("d1"));
    }

    void securityViewMustConfirmTheUnlock_data()
    {
        QTest::addColumn<QString>("d1");
        QTest::addColumn<int>("listed");
        QTest::newRow("reported locked") << "locked" << 2;
        QTest::newRow("unknown device") << "absent" << 1;
        QTest::newRow("repeated id, first one locked") << "repeated" << 2;
    }
    // The view is read after a good grant, and d1 has to be in it as unlocked or the access is
    // taken back. The expected counts also show how the list is cleaned: the row with the empty id
    // is dropped and a repeated id counts once, with its first row kept. "repeated" sends four
    // rows, d1, the nameless one, d1 and d2, and leaves two, d1 under its new name and d2.
    void securityViewMustConfirmTheUnlock()
    {
        QFETCH(QString, d1);
        QFETCH(int, listed);
        Store *store = lockedStore();
        QVERIFY(store);
        harness->service->onHttp("/api/security", [&](const FakeService::HttpRequest &) {
            QJsonArray rows;
            if (d1 != "absent")
                rows.append(FakeAccount::device("d1", "改名后的工作站", true, false));
            rows.append(FakeAccount::device("", "无名电脑"));
            if (d1 == "repeated")
                rows.append(FakeAccount::device("d1", "工作站", true, true));
            rows.append(FakeAccount::device("d2", "笔记本", true, false));
            return std::optional(FakeService::HttpReply::json(QJsonObject{{"devices", rows}}));
        });
        auto unlocking = finished(store->unlock("d1", "1234"));
        QCOMPARE(unlocking->error, QString("授权已锁定，请重新输入 PIN"));
        QVERIFY(!store->isUnlocked(QString("d1")));
        QVERIFY(!store->draftRepository().hasKey("d1"));
        QVERIFY(!store->relay()->allowedDevices().contains("d1"));
        // The security view's list stays.
        QCOMPARE(store->devices().size(), listed);
        QCOMPARE(store->devices().first().name, listed == 2 ? QString("改名后的工作站") : QString("笔记本"));
        // No expiry timer was left behind to lock anything later.
        durations::advanceWallClock(2h);
        store->checkAccessExpiry();
    }

    void unlockingAnotherDeviceLoadsNothingForIt()
    {
        Store *store = lockedStore();
        QVERIFY(store);
        // Signing in has already sent commands of its own; from here on the counts belong to
        // unlocking d2.
        harness->service->clearRecords();
        auto unlocking = finished(store->unlock("d2", "1234"));
        QVERIFY2(unlocking->succeeded, qPrintable(unlocking->error));
        QVERIFY(store->isUnlocked(QString("d2")));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        // A count of zero proves nothing while a command could still be under way, so the exchange
        // is allowed to settle first.
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(sent("list"), 0);
        QCOMPARE(sent("subscribe"), 0);
        QVERIFY(!store->isUnlocked(QString("d1")));
    }

    // The user's lock holds on this side even when the computer refuses it: the access goes at
    // once, the refusal becomes a notice, and the lock stays on record as pending until it is
    // delivered. The device remains selected while the thread and the list are cleared.
    void refusedLockStaysPendingAcrossANewStore()
    {
        Store *store = unlockedStore();
        QVERIFY(store);
        store->chooseThread(QString("t3"));
        harness->access->computer("d1").lockRefusal = QStringLiteral("电脑暂时无法锁定");
        auto locking = finished(store->lock("d1"));
        QVERIFY(locking->succeeded); // lock never throws
        QCOMPARE(store->notice(), QString("电脑暂时无法锁定"));
        QVERIFY(store->pendingPinLock("d1"));
        QVERIFY(!store->isUnlocked(QString("d1")));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QCOMPARE(store->threadID(), std::nullopt);
        QVERIFY(store->threads().isEmpty());
        QCOMPARE(sent("pinLock"), 1);

        // A new store of the same account still counts the device locked, and the device list
        // that reports it open makes it send the lock again instead of resuming.
        delete store;
        // The computer will now accept the lock, but it still has d1 open because it refused the
        // first one. That is the state in which the pending lock has to go out again.
        harness->access->computer("d1").lockRefusal.clear();
        harness->service->clearRecords();
        Store *next = harness->makeStore();
        QVERIFY(harness->logIn(next));
        QVERIFY(next->pendingPinLock("d1"));
        QVERIFY(!next->isUnlocked(QString("d1")));
        QTRY_VERIFY(next->relay()->isConnected());
        harness->account->pushDevices();
        QTRY_VERIFY(next->connected());
        QTRY_COMPARE(sent("pinLock"), 1);
        QTRY_VERIFY(!next->pendingPinLock("d1"));
        QCOMPARE(sent("pinResume"), 0);
        QVERIFY(!next->isUnlocked(QString("d1")));

        // Once delivered, the next list (now reporting the device locked) sends nothing more.
        harness->account->pushDevices();
        QVERIFY(barrier::settle(next, *harness->service));
        QCOMPARE(sent("pinLock"), 1);
    }

    // Two of the names are 团队, the account logged in between, followed by a character that can act
    // as a separator in paths and settings keys. Were a name put into such a key as it is, the
    // lock of one account could end up below the other's or not be found again.
    void pendingLocksAreKeptPerAccount_data()
    {
        QTest::addColumn<QString>("account");
        QTest::newRow("plain name") << "测试账号";
        QTest::newRow("name with a slash") << "团队/研发";
        QTest::newRow("name with a backslash") << "团队\\研发";
    }
    void pendingLocksAreKeptPerAccount()
    {
        QFETCH(QString, account);
        harness->account->name = account;
        Store *store = unlockedStore();
        QVERIFY(store);
        harness->access->computer("d1").lockRefusal = QStringLiteral("电脑暂时无法锁定");
        finished(store->lock("d1"));
        QVERIFY(store->pendingPinLock("d1"));
        delete store;

        // Another account of this machine, whose name the first one begins with, has none.
        harness->account->name = "团队";
        Store *other = harness->makeStore();
        QVERIFY(harness->logIn(other));
        QVERIFY(!other->pendingPinLock("d1"));
        delete other;

        harness->account->name = account;
        Store *again = harness->makeStore();
        QVERIFY(harness->logIn(again));
        QVERIFY(again->pendingPinLock("d1"));
    }

    // When the answer to a lock is lost, the computer may or may not have carried it out. A device
    // list that shows d1 locked settles the question, so the pending lock is dropped without being
    // sent again; the one pinLock counted is the first attempt.
    void pendingLockOfADeviceReportedLockedIsDropped()
    {
        Store *store = unlockedStore();
        QVERIFY(store);
        harness->access->computer("d1").lockRefusal =
            QStringLiteral("连接断开，操作结果请核对原会话；不会自动重发");
        finished(store->lock("d1"));
        QVERIFY(store->pendingPinLock("d1"));
        harness->access->setUnlocked("d1", false); // the device locked itself meanwhile
        harness->account->pushDevices();
        QTRY_VERIFY(!store->pendingPinLock("d1"));
        QCOMPARE(sent("pinLock"), 1);
    }

    // A pending lock is sent again as soon as a device list shows the device open. If it outlived
    // a new unlock, the next list would shut the device the user has just opened.
    void unlockWithdrawsAPendingLock()
    {
        Store *store = unlockedStore();
        QVERIFY(store);
        harness->access->computer("d1").lockRefusal = QStringLiteral("电脑暂时无法锁定");
        finished(store->lock("d1"));
        QVERIFY(store->pendingPinLock("d1"));
        auto unlocking = finished(store->unlock("d1", "1234"));
        QVERIFY2(unlocking->succeeded, qPrintable(unlocking->error));
        QVERIFY(!store->pendingPinLock("d1"));
        QVERIFY(store->isUnlocked(QString("d1")));
    }

    void droppedChannelResumesWithoutThePin()
    {
        Store *store = unlockedStore();
        QVERIFY(store);
        store->chooseThread(QString("t4"));
        // The first threads of the list are preloaded; t4 is not among them.
        const auto openedT4 = [&] {
            // Counted by thread, since the preloaded threads send "subscribe" too. After
            // clearRecords() the same count shows that t4 was opened anew following the reconnect.
            const auto subscribes = harness->service->messages("subscribe");
            return std::count_if(subscribes.cbegin(), subscribes.cend(), [](const auto &message) {
                return message.json.value("threadId").toString() == "t4";
            });
        };
        QTRY_COMPARE(openedT4(), 1);
        store->setDraft("断线前写的草稿");

        // "me" fails for a while; the loop asks again every 3 (scaled) seconds.
        bool serviceDown = true;
        // The time of each "me" request, the successful one included, from which the pauses of the
        // loop are measured.
        QList<qint64> probes;
        QElapsedTimer clock;
        clock.start();
        harness->service->onHttp(
            "/api/me", [&](const FakeService::HttpRequest &) -> std::optional<FakeService::HttpReply> {
                probes.append(clock.elapsed());
                if (!serviceDown)
                    return std::nullopt;
                // A 503 says that the service is in trouble, not that the session is over, so the
                // loop has to go on asking. A 401 ends it, as
                // unauthorizedProbeEndsTheSessionAndForgetsTheKeychainItem shows.
                return FakeService::HttpReply::json(QJsonObject{{"error", "服务维护中"}}, 503);
            });
        harness->account->pushDevicesOnConnect = true;
        harness->access->suspend("d1"); // the relay forgot the unlock; the device keeps its grant
        harness->service->clearRecords();
        timersUnderTest();
        // The loop's pause, less what a coarse timer may fire early.
        const qint64 pause = durations::scaled(3s).count() * 5 / 6;
        // At the scale of 0.05 the 3 s are 150 ms, and five sixths of that leave 125 ms as the
        // shortest pause accepted. The first request is measured from this moment, so the loop may
        // not ask at once after a drop either.
        const qint64 dropped = clock.elapsed();
        harness->service->dropConnections();

        QTRY_VERIFY(!store->connected());
        QCOMPARE(store->status(), QString("连接断开，正在重连…"));
        QVERIFY(!store->isUnlocked(QString("d1")));
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QTRY_VERIFY(probes.size() >= 3);
        QVERIFY(probes.first() - dropped >= pause);
        for (qsizetype i = 1; i < probes.size(); ++i)
            QVERIFY2(probes[i] - probes[i - 1] >= pause,
                     qPrintable(QString::number(probes[i] - probes[i - 1])));
        // The channel is not opened while the service answers with errors: "me" has to succeed
        // first, and then exactly one handshake follows.
        QCOMPARE(harness->service->handshakes().size(), 0);

        serviceDown = false;
        QTRY_COMPARE(harness->service->handshakes().size(), 1);
        QTRY_VERIFY(store->connected());
        QTRY_VERIFY(store->isUnlocked(QString("d1")));
        // One resume and no challenge: the computer still had its grant, so the access came back
        // without a PIN being asked for.
        QCOMPARE(sent("pinResume"), 1);
        QCOMPARE(sent("pinChallenge"), 0);
        QCOMPARE(store->threadID(), std::optional<QString>("t4"));
        QTRY_COMPARE(openedT4(), 1);
        QCOMPARE(store->draft(), QString("断线前写的草稿"));
        QTRY_VERIFY(store->restoringAccess().isEmpty());
        QTRY_COMPARE(store->status(), QString("正在同步会话…"));
    }

    // A draft whose write failed outlives the lock of its device, whichever lock it is: a
    // dropped channel (resumed without the PIN) or the user's own (unlocked with it). Quitting
    // still waits for it while locked, a retry writes it without the key once the disk lets it,
    // and when the device is open again the composer shows it, text and picture.
    void unwrittenDraftOutlivesALock_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("clearedWhileLocked");
        QTest::newRow("dropped channel") << "drop" << false;
        QTest::newRow("dropped channel, disk cleared meanwhile") << "drop" << true;
        QTest::newRow("the user's lock") << "lock" << false;
        QTest::newRow("the user's lock, disk cleared meanwhile") << "lock" << true;
    }
    // Follows one draft through a failed write, a lock, a try at quitting and the way back. While
    // the device is locked, its text and picture must be gone from the composer and yet not be
    // lost, and the attempt to quit has to say truthfully whether they are on disk.
    void unwrittenDraftOutlivesALock()
    {
        QFETCH(QString, lock);
        QFETCH(bool, clearedWhileLocked);
        const QString text = "断线前没能保存的草稿：先备份数据库，再升级";
        const QString key = "d1|codex|t1";
        const QString unsaved = "草稿保存失败，请勿退出：";
        Store *store = unlockedStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QCOMPARE(store->draftKey(), key);
        // A folder where the draft file belongs: every write of it fails.
        const QString path = harness->drafts.path() + "/" + DraftRepository::hash(harness->account->name) +
                             "/" + DraftRepository::hash(key) + ".sealed";
        // The inner folder keeps the obstacle from being empty, so it cannot be cleared away by
        // removing an empty folder.
        QVERIFY(QDir().mkpath(path + "/inside"));
        Attachment picture;
        picture.id = QUuid::createUuid();
        picture.name = "部署截图.png";
        picture.mime = "image/png";
        picture.data = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(256, 'p');
        store->setAttachments({picture});
        store->setDraft(text);
        // Saves are written in the background; the flush waits for the writer, so that the failure
        // has reached the notice before it is read.
        store->draftRepository().flush();
        QVERIFY2(store->notice().startsWith(unsaved), qPrintable(store->notice()));

        // The way back stays shut until the test opens it.
        bool serviceDown = true;
        harness->service->onHttp(
            "/api/me", [&](const FakeService::HttpRequest &) -> std::optional<FakeService::HttpReply> {
                if (!serviceDown)
                    return std::nullopt;
                return FakeService::HttpReply::json(QJsonObject{{"error", "服务维护中"}}, 503);
            });
        if (lock == "drop") {
            harness->account->pushDevicesOnConnect = true;
            // The relay now reports d1 locked while the computer would still honour a resume,
            // which is what sets this way back apart from the user's lock, where the PIN is
            // needed.
            harness->access->suspend("d1");
            timersUnderTest();
            harness->service->dropConnections();
            QTRY_VERIFY(!store->connected());
        } else {
            QVERIFY(finished(store->lock("d1"))->succeeded);
        }
        QVERIFY(!store->isUnlocked(QString("d1")));
        QVERIFY(!store->draftRepository().hasKey("d1"));
        QCOMPARE(store->draft(), QString());
        QVERIFY(store->attachments().isEmpty());

        if (clearedWhileLocked) {
            QVERIFY(QDir(path).removeRecursively());
            // The key has already left the repository, so this write has to get by without it.
            // stored() then opens the file with d1's key, which shows that the draft was still
            // sealed for its device.
            QVERIFY(store->writeDraftsBeforeQuit());
            QCOMPARE(stored(key), std::optional<QString>(text));
        } else {
            QVERIFY(!store->writeDraftsBeforeQuit());
            QVERIFY2(store->notice().startsWith(unsaved), qPrintable(store->notice()));
            QCOMPARE(stored(key), std::nullopt);
        }

        if (lock == "drop") {
            serviceDown = false;
            QTRY_VERIFY(store->isUnlocked(QString("d1")));
            QTRY_COMPARE(store->threadID(), std::optional<QString>("t1"));
        } else {
            QVERIFY(finished(store->unlock("d1", "1234"))->succeeded);
            QVERIFY(store->isUnlocked(QString("d1")));
            // The user's lock cleared the chosen thread, so it has to be picked again. After a
            // dropped channel the selection is put back by the store, and the branch above only
            // waits for it.
            store->chooseThread(QString("t1"));
        }
        QCOMPARE(store->draft(), text);
        QCOMPARE(store->attachments().size(), 1);
        QCOMPARE(store->attachments().first().data, picture.data);
        QCOMPARE(store->attachments().first().name, picture.name);

        // With the obstacle still there, being unlocked again does not make the draft count as
        // written: quitting is refused until the folder is gone. In the other rows the draft
        // reached the disk during the lock, and the call below must simply stay true.
        if (!clearedWhileLocked) {
            QVERIFY(!store->writeDraftsBeforeQuit());
            QVERIFY(QDir(path).removeRecursively());
        }
        QVERIFY(store->writeDraftsBeforeQuit());
        QCOMPARE(stored(key), std::optional<QString>(text));
    }

    // A refused resume has to end the restoring state as well as leave the device locked;
    // otherwise the user would go on waiting for access instead of being offered the PIN form.
    void refusedResumeLeavesThePinForm()
    {
        Store *store = unlockedStore();
        QVERIFY(store);
        harness->account->pushDevicesOnConnect = true;
        harness->access->suspend("d1");
        harness->service->onCommand("pinResume", [](const QJsonObject &) {
            return std::optional(FakeService::Reply::fail("电脑授权已过期"));
        });
        timersUnderTest();
        harness->service->dropConnections();
        QTRY_COMPARE(sent("pinResume"), 1);
        QTRY_COMPARE(store->notice(), QString("电脑授权已过期"));
        QVERIFY(store->restoringAccess().isEmpty());
        QVERIFY(!store->isUnlocked(QString("d1")));
        QCOMPARE(store->status(), QString("电脑已锁定，请输入 4 位 PIN"));
    }

    void unauthorizedProbeEndsTheSessionAndForgetsTheKeychainItem()
    {
        Store *store = unlockedStore(true);
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        // Changed only after the store has signed in and unlocked, so the first to learn of it is
        // the "me" request of the reconnect loop.
        harness->account->sessionValid = false;
        timersUnderTest();
        harness->service->dropConnections();
        QTRY_COMPARE(store->notice(), QString("登录已过期，请重新登录"));
        QVERIFY(!store->authenticated());
        QVERIFY(!store->draftRepository().hasKey("d1"));
        QVERIFY(store->relay()->allowedDevices().isEmpty());

        // The keychain item is gone: a new relay finds no session to restore.
        Relay fresh(harness->service->origin(), true, true);
        auto restoring = probe(fresh.restoreCredential());
        QTRY_VERIFY(restoring->done);
        QCOMPARE(restoring->error, QString("请登录岚驿 AI 账号"));
    }

    void lockDeletesOnlyFoldersItMadeForFetchedFiles_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("folder below the private root") << "private" << true;
        QTest::newRow("the private root itself") << "root" << false;
        QTest::newRow("a folder elsewhere") << "elsewhere" << false;
    }
    // Locking clears the shared file's URL in every row, but deletes the file only where its
    // folder lies below the private root. A file directly in the root, or in a folder elsewhere,
    // stays, since removing its folder would take along things that have nothing to do with it.
    void lockDeletesOnlyFoldersItMadeForFetchedFiles()
    {
        QFETCH(QString, where);
        QFETCH(bool, deleted);
        Store *store = unlockedStore();
        QVERIFY(store);
        QTemporaryDir elsewhere;
        const QString root = Relay::privateTemporaryRoot();
        QString folder = elsewhere.path();
        if (where == "private") {
            // A fresh UUID gives the row a folder of its own directly below the root, so the
            // deletion has exactly one file to account for.
            folder = root + "/" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            QVERIFY(QDir().mkpath(folder));
        } else if (where == "root") {
            folder = root;
        }
        const QString file = folder + "/报告 最终版.txt";
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("内容");
        out.close();
        store->setShareFileURL(QUrl::fromLocalFile(file));

        finished(store->lock("d1"));
        QCOMPARE(store->shareFileURL(), std::nullopt);
        QCOMPARE(QFile::exists(file), !deleted);
        // Checked in each row: even when the folder below it goes, the root itself has to stay for
        // later files.
        QVERIFY(QDir(root).exists());
        if (!deleted)
            QFile::remove(file);
    }
};

// Supplies main() with an application object, whose event loop the waits above rely on. The moc
// file is included after it because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_MAIN(TestPinAccess)
#include "tst_pinaccess.moc"
