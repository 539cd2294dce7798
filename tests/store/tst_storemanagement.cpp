/*
 * Runs management commands such as pin, rename and archive through a Store against a fake service
 * and follows each job from its start to its end. A test can wait on the task returned by manage,
 * while runManagement leaves only the notice and the job table to watch. Jobs are keyed by device
 * and thread, as in "d1|t1", and that entry blocks a second action until the first has ended.
 * Holding a command or the list refresh after it lets a test look at the state in between. The
 * last test checks the permission label, which depends on role, agent and pushed state.
 */
#include "model/Durations.h"
#include "model/Json.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"
#include "support/TaskProbe.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

// Thread management jobs against the fake service: the job record and its progress, one job
// per thread, the reply applied to the catalogue before the list refresh, archiving, failures,
// and the composer's permission label.
class TestStoreManagement : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ManagementHarness> harness;

    // The error manage gives when it refuses an action on its own, before anything is sent.
    const QString notAllowed = QStringLiteral("该会话当前不支持此操作，或正在处理中");

    Store *ready() { return harness->readyStore(); }
    int sent(const QString &action) const { return int(harness->service->messages(action).size()); }
    // The next "list" gets no answer until the test sends one for its id.
    void holdNextList()
    {
        // The flag is shared, so it survives copies of the handler. The first call finds true,
        // clears it and holds the reply; each later call finds false and returns nothing, which
        // leaves the list to its usual answer.
        auto once = std::make_shared<bool>(true);
        harness->service->onCommand("list", [once](const QJsonObject &) -> std::optional<FakeService::Reply> {
            if (!std::exchange(*once, false))
                return std::nullopt;
            return FakeService::Reply::held();
        });
    }
    // The device and the revision are fixed, so this suits tests that need one state of a thread
    // on d1 and not a sequence of them.
    void pushState(const QString &thread, const QJsonObject &state)
    {
        harness->service->push(QJsonObject{{"type", "state"},
                                           {"deviceId", "d1"},
                                           {"threadId", thread},
                                           {"state", state},
                                           {"sync", QJsonObject{{"revision", "r1"}}}});
    }
    // At least one such message must have arrived. With a held list it has to be read before
    // another list goes out, or it names the wrong request.
    QString lastId(const QString &action) const { return harness->service->messages(action).last().id(); }
    // Returns a copy as the store holds it now, so a row taken earlier does not follow later
    // changes. An unknown id gives a default Conversation, and a comparison of its title then
    // simply fails.
    static Conversation row(const Store *store, const QString &id)
    {
        for (const Conversation &thread : store->threads())
            if (thread.id == id)
                return thread;
        return Conversation();
    }
    static QStringList ids(const QList<Conversation> &rows)
    {
        QStringList list;
        for (const Conversation &thread : rows)
            list << thread.id;
        return list;
    }

private Q_SLOTS:
    // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot drop
    // the channel on a loaded machine.
    void initTestCase() { durations::setScale(1.0); }
    void init() { harness = std::make_unique<ManagementHarness>(); }
    void cleanup() { harness.reset(); }

    void managementAllowedByDeviceAndAgent_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QJsonObject>("thread");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("allowed");
        const QJsonObject codex{{"id", "t1"}, {"title", "会话"}};
        // The three Claude kinds differ in two flags: one controllable and on the desktop, one
        // controllable but not on the desktop, and one not controllable.
        const QJsonObject desktop{{"id", "claude:a"}, {"controllable", true}, {"desktop", true}};
        const QJsonObject managed{{"id", "claude:b"}, {"controllable", true}, {"desktop", false}};
        const QJsonObject uncontrolled{{"id", "claude:c"}, {"controllable", false}};
        QTest::newRow("codex pin") << "owner" << true << "d1" << codex << "pin" << true;
        QTest::newRow("shared for control") << "control" << true << "d1" << codex << "section" << true;
        QTest::newRow("view only") << "view" << true << "d1" << codex << "pin" << false;
        QTest::newRow("offline") << "owner" << false << "d1" << codex << "rename" << false;
        // The id names no device of the account, so no role can be found and the action is
        // refused.
        QTest::newRow("unlisted device") << "owner" << true << "gone" << codex << "pin" << false;
        QTest::newRow("unknown action") << "owner" << true << "d1" << codex << "delete" << false;
        QTest::newRow("row without id")
            << "owner" << true << "d1" << QJsonObject{{"title", "x"}} << "pin" << false;
        QTest::newRow("claude desktop rename") << "owner" << true << "d1" << desktop << "rename" << false;
        QTest::newRow("claude desktop archive") << "owner" << true << "d1" << desktop << "archive" << false;
        // Unarchiving is the one action in these rows that a Claude desktop thread allows;
        // renaming and archiving it are refused above.
        QTest::newRow("claude desktop unarchive")
            << "owner" << true << "d1" << desktop << "unarchive" << true;
        QTest::newRow("claude managed rename") << "owner" << true << "d1" << managed << "rename" << true;
        QTest::newRow("claude managed archive") << "owner" << true << "d1" << managed << "archive" << true;
        QTest::newRow("claude uncontrolled archive")
            << "owner" << true << "d1" << uncontrolled << "archive" << false;
        // Refused for Claude even on the managed thread, which allows renaming and archiving, so
        // the reason is the action and not the thread.
        for (const char *action : {"pin", "read", "section", "open"})
            QTest::addRow("claude %s", action) << "owner" << true << "d1" << managed << action << false;
    }
    void managementAllowedByDeviceAndAgent()
    {
        QFETCH(QString, role);
        QFETCH(bool, online);
        QFETCH(QString, device);
        QFETCH(QJsonObject, thread);
        QFETCH(QString, action);
        QFETCH(bool, allowed);
        // Replaces the whole device list before the store signs in, so that role and online state
        // are known from the first list on.
        harness->account->devices = {FakeAccount::device("d1", "工作站", online, true, role)};
        Store *store = harness->makeStore();
        StoreHarness::unlockLocally(store, "d1");
        QVERIFY(harness->signIn(store));
        QCOMPARE(store->managementAllowed(Conversation(thread), device, action), allowed);

        // Nothing is allowed while the channel is down.
        harness->service->dropConnections();
        QTRY_VERIFY(!store->connected());
        // Holds for every row, including those allowed a moment ago with the same thread, device
        // and action.
        QVERIFY(!store->managementAllowed(Conversation(thread), device, action));
    }

    void renameShowsProgressThenTheTitleBeforeTheListRefresh()
    {
        // The fake reports these two phases after taking the command, and the final reply stays
        // held, so the job can be examined while it waits in "approval".
        harness->management.progress["rename"] = {FakeManagement::phase("queued"),
                                                  FakeManagement::phase("approval", 1.9e12)};
        harness->management.held = {"rename"};
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        QStringList phases;
        // The connection ends with this object. Being declared after phases it is destroyed first,
        // so the lambda cannot write to a list that is already gone.
        QObject watching;
        connect(store, &Store::jobsChanged, &watching,
                [&] { phases << store->jobs().value("d1|t1").value("phase").toString(); });
        const Conversation t1 = row(store, "t1");
        const auto renaming = probe(store->manage("rename", t1, "d1", QJsonObject{{"name", "整理发布说明"}}));

        // For an empty list value(-1) gives an empty text, so the wait can start before a phase
        // has been recorded, where last() would not be allowed.
        QTRY_COMPARE(phases.value(phases.size() - 1), QString("approval"));
        // The job already has the phase "queued" at its first signal.
        QCOMPARE(phases.first(), QString("queued"));
        const QJsonObject job = store->jobs().value("d1|t1");
        QCOMPARE(job.value("action").toString(), QString("rename"));
        QCOMPARE(job.value("estimateEndAt").toDouble(), 1.9e12);
        QVERIFY(job.value("startedAt").toDouble() > 1.6e12);
        const QJsonObject request = harness->service->messages("rename").first().json;
        QCOMPARE(request.value("deviceId").toString(), QString("d1"));
        QCOMPARE(request.value("threadId").toString(), QString("t1"));
        QCOMPARE(request.value("name").toString(), QString("整理发布说明"));

        // A second action on the same thread is refused without traffic; other threads are free.
        QVERIFY(!store->managementAllowed(t1, "d1", "pin"));
        const auto pinning = probe(store->manage("pin", t1, "d1", QJsonObject{{"pinned", true}}));
        // Refused inside the call, so the task is finished without a wait.
        QVERIFY(pinning->done);
        QCOMPARE(pinning->error, notAllowed);
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(sent("pin"), 0);
        // The block belongs to the key "d1|t1", not to the device, so t2 can be managed at the
        // same time.
        QVERIFY(store->managementAllowed(row(store, "t2"), "d1", "pin"));

        // The reply renames the row at once; the list refresh that follows is still out.
        const int lists = sent("list");
        // Set just before the release: the refresh after the reply is then the one held, which
        // opens the gap between reply and fresh list.
        holdNextList();
        QCOMPARE(harness->management.release("rename"), 1);
        // With the list still unanswered, the new title can only come from the reply to the rename
        // itself.
        QTRY_COMPARE(row(store, "t1").title, QString("整理发布说明"));
        QCOMPARE(store->title(), QString("整理发布说明"));
        QCOMPARE(store->notice(), QString("操作已完成"));
        QTRY_COMPARE(sent("list"), lists + 1);
        // The job lasts until the refresh has returned. If it ended with the reply, a second
        // action could start on rows about to be replaced.
        QVERIFY(store->jobs().contains("d1|t1"));
        QVERIFY(!renaming->done);

        // The fake account took over the new name, so its list agrees with the title already shown
        // and the row does not jump back.
        harness->service->sendResult(lastId("list"), harness->account->listReply("d1", 15));
        QTRY_VERIFY(renaming->done);
        QVERIFY(!renaming->failed());
        QCOMPARE(renaming->value->value("thread").toObject().value("title").toString(),
                 QString("整理发布说明"));
        QVERIFY(store->jobs().isEmpty());
        QCOMPARE(row(store, "t1").title, QString("整理发布说明"));
    }

    void archivingTheOpenThreadClosesItAndAStaleListCannotBringItBack()
    {
        Store *store = ready();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        // Gives the thread a snapshot and a cache entry, so the checks after archiving have
        // something that must disappear.
        pushState("t1", QJsonObject{{"status", "idle"}});
        QTRY_VERIFY(store->cached().contains("d1|t1"));

        // A list asked for before the archive answers after it, still holding the thread.
        holdNextList();
        // The hold covers one list only. This refresh uses it up, and the refresh that follows the
        // archive is answered normally.
        const int lists = sent("list");
        store->refreshDevice("d1");
        QTRY_COMPARE(sent("list"), lists + 1);
        const QString staleId = lastId("list");
        // Built now, while the account still has t1 among its current threads; after the archive
        // the same call would give a list without it.
        const QJsonObject stale = harness->account->listReply("d1", 15);

        const auto archiving = probe(store->manage("archive", row(store, "t1"), "d1"));
        QTRY_VERIFY(archiving->done);
        QVERIFY(!archiving->failed());
        QCOMPARE(store->threadID(), std::nullopt);
        QVERIFY(!store->snapshot().has_value());
        QVERIFY(!store->cached().contains("d1|t1"));
        QVERIFY(!ids(store->threads()).contains("t1"));
        // The visible list and the catalogue of the device are checked apart, since a thread left
        // in the catalogue could return with the next change of selection.
        QVERIFY(!ids(store->catalogs().value("d1")).contains("t1"));
        QVERIFY(store->jobs().isEmpty());
        QCOMPARE(store->notice(), QString("操作已完成"));

        // The old list arrives last. If arrival alone decided, it would put the archived thread
        // back, so the store has to know that it was asked for too early.
        harness->service->sendResult(staleId, stale);
        QTRY_VERIFY(!store->loading());
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(!ids(store->threads()).contains("t1"));

        // A list asked for afterwards shows the computer's threads without it.
        store->refreshDevice("d1");
        QTRY_COMPARE(store->threads().size(), 15);
        QVERIFY(!ids(store->threads()).contains("t1"));
        // The fake moved the thread to its archive, so the command really reached the computer and
        // the row was not just hidden.
        QCOMPARE(harness->management.archived.value("d1").first().value("id").toString(), QString("t1"));
    }

    void archivingAThreadOfAnotherDeviceLeavesTheSelection()
    {
        Store *store = harness->readyStore(true);
        QVERIFY(store);
        // The catalogue of d2 is loaded while d1 stays selected, which makes it possible to
        // archive a row that is not on screen.
        store->refreshDevice("d2");
        QTRY_COMPARE(store->catalogs().value("d2").size(), 3);
        store->chooseThread(QString("t1"));
        const QList<Conversation> before = store->threads();

        const auto archiving = probe(store->manage("archive", store->catalogs().value("d2").first(), "d2"));
        QTRY_VERIFY(archiving->done);
        QVERIFY(!archiving->failed());
        // d2 started with n0, n1 and n2; the first was archived. The list on screen and the open
        // thread belong to d1 and must not change.
        QCOMPARE(ids(store->catalogs().value("d2")), QStringList({"n1", "n2"}));
        QCOMPARE(store->threads(), before);
        QCOMPARE(store->threadID(), std::optional<QString>("t1"));
    }

    void failedCommandEndsTheJob_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("thread");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<int>("reachesComputer");
        QTest::addColumn<QString>("message");
        QTest::newRow("computer refuses") << "d1"
                                          << "t1" << false << 1 << "电脑拒绝了操作";
        // The job does not test the PIN: the channel refuses a device it does not hold unlocked.
        QTest::newRow("device locked") << "d2"
                                       << "n0" << true << 0 << "请先输入这台电脑的 4 位 PIN 解锁";
    }
    void failedCommandEndsTheJob()
    {
        QFETCH(QString, device);
        QFETCH(QString, thread);
        QFETCH(bool, detached);
        QFETCH(int, reachesComputer);
        QFETCH(QString, message);
        // Set for both rows. The locked device must nevertheless show the other message, which
        // proves that its command never got as far as the computer.
        harness->management.failures["pin"] = "电脑拒绝了操作";
        Store *store = ready();
        QVERIFY(store);
        const QList<Conversation> before = store->threads();
        const Conversation target(FakeAccount::thread(thread, "目标会话"));
        // True for the locked device as well, so its failure comes from sending and not from this
        // check.
        QVERIFY(store->managementAllowed(target, device, "pin"));
        if (detached) {
            store->runManagement("pin", target, device, QJsonObject{{"pinned", true}});
            // runManagement hands back nothing to wait for, so the notice is the sign that the
            // command has failed.
            QTRY_COMPARE(store->notice(), message);
        } else {
            const auto pinning = probe(store->manage("pin", target, device, QJsonObject{{"pinned", true}}));
            QTRY_VERIFY(pinning->done);
            QCOMPARE(pinning->error, message);
            QCOMPARE(store->notice(), message);
        }
        QVERIFY(store->jobs().isEmpty());
        QCOMPARE(store->threads(), before);
        QCOMPARE(sent("pin"), reachesComputer);
        // The same action is allowed again, so a failed job leaves no entry behind that would
        // block the thread.
        QVERIFY(store->managementAllowed(target, device, "pin"));
    }

    void anEndedSessionSilencesTheJob_data()
    {
        QTest::addColumn<bool>("expire");
        QTest::addColumn<bool>("metadataLoading"); // the projects of the selection still on their way
        QTest::newRow("logout") << false << false;
        QTest::newRow("expiry") << true << false;
        QTest::newRow("expiry while projects load") << true << true;
    }
    void anEndedSessionSilencesTheJob()
    {
        QFETCH(bool, expire);
        QFETCH(bool, metadataLoading);
        // The command never gets its reply, so the session ends while the job is still open.
        harness->management.held = {"pin"};
        if (metadataLoading)
            harness->service->reply("projects", FakeService::Reply::held());
        Store *store = ready();
        QVERIFY(store);
        // Each row must really be in its state before the session ends: either the request for
        // projects is out and unanswered, or everything has been loaded.
        if (metadataLoading)
            QTRY_COMPARE(sent("projects"), 1);
        else
            QTRY_VERIFY(store->metadataReady());
        store->runManagement("pin", row(store, "t1"), "d1", QJsonObject{{"pinned", true}});
        QTRY_COMPARE(sent("pin"), 1);
        if (expire) {
            store->expireSession();
        } else {
            // The spy has to exist before logout is called, as a signal sent earlier would be
            // missed.
            QSignalSpy out(store, &Store::loggedOut);
            store->logout();
            QVERIFY(QTest::qWaitFor([&] { return !out.isEmpty(); }, 5000));
        }
        // Remembered right after the end of the session. The abandoned job fails afterwards, and
        // its error must not replace this text.
        const QString notice = store->notice();
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(store->jobs().isEmpty());
        QCOMPARE(store->notice(), notice);
        if (expire)
            QCOMPARE(notice, QString("登录已过期，请重新登录"));
    }

    void replyWarningOrDone_data()
    {
        QTest::addColumn<QJsonValue>("warning");
        QTest::addColumn<QString>("notice");
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << "操作已完成";
        QTest::newRow("empty") << QJsonValue("") << "操作已完成";
        // A number is not a usable warning, so the ordinary text is shown instead of an empty or
        // converted one.
        QTest::newRow("not text") << QJsonValue(3) << "操作已完成";
        QTest::newRow("computer's warning") << QJsonValue("已置顶，桌面稍后刷新") << "已置顶，桌面稍后刷新";
    }
    void replyWarningOrDone()
    {
        QFETCH(QJsonValue, warning);
        QFETCH(QString, notice);
        QJsonObject result{{"thread", QJsonObject{{"is_pinned", true}}}};
        // Leaves the key out altogether, so the first row tests an absent warning and not one that
        // is null.
        if (!warning.isUndefined())
            result.insert("warning", warning);
        harness->service->reply("pin", FakeService::Reply::ok(result));
        Store *store = ready();
        QVERIFY(store);
        store->runManagement("pin", row(store, "t3"), "d1", QJsonObject{{"pinned", true}});
        // The notice is set before the job is removed, so the end of the job is enough to wait
        // for.
        QTRY_VERIFY(store->jobs().isEmpty());
        QCOMPARE(store->notice(), notice);
    }

    void progressPacketsAreReadTolerantly_data()
    {
        QTest::addColumn<QJsonArray>("packets");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QJsonValue>("estimate");
        const QJsonValue none(QJsonValue::Undefined);
        // The packet claims another action and the start time 5. The job keeps its own values for
        // both and takes over only the phase.
        QTest::newRow("own action and start")
            << QJsonArray{QJsonObject{{"phase", "approval"}, {"action", "other"}, {"startedAt", 5}}}
            << "approval" << none;
        // The second packet has no phase, and the "approval" of the first does not stay: the phase
        // becomes empty while the estimate is taken. Each packet replaces the earlier progress and
        // is not merged into it.
        QTest::newRow("no phase") << QJsonArray{QJsonObject{{"phase", "approval"}},
                                                QJsonObject{{"estimateEndAt", 1.9e12}}}
                                  << "" << QJsonValue(1.9e12);
        QTest::newRow("phase not text") << QJsonArray{QJsonObject{{"phase", 3}}} << "" << none;
        QTest::newRow("estimate as text")
            << QJsonArray{QJsonObject{{"phase", "approval"}, {"estimateEndAt", "soon"}}} << "approval"
            << none;
        // A valid JSON number, but too large to use as a time, so it is dropped like an estimate
        // that is text.
        QTest::newRow("estimate beyond any date")
            << QJsonArray{QJsonObject{{"phase", "approval"}, {"estimateEndAt", 1e300}}} << "approval" << none;
        QTest::newRow("estimate null")
            << QJsonArray{QJsonObject{{"phase", "running"}, {"estimateEndAt", QJsonValue()}}} << "running"
            << none;
        QTest::newRow("empty packet") << QJsonArray{QJsonObject{}} << "" << none;
    }
    void progressPacketsAreReadTolerantly()
    {
        QFETCH(QJsonArray, packets);
        QFETCH(QString, phase);
        QFETCH(QJsonValue, estimate);
        for (const QJsonValue &packet : packets)
            harness->management.progress["read"].append(packet.toObject());
        harness->management.held = {"read"};
        Store *store = ready();
        QVERIFY(store);
        int changes = 0;
        QObject watching;
        connect(store, &Store::jobsChanged, &watching, [&] { ++changes; });
        store->runManagement("read", row(store, "t4"), "d1", QJsonObject{{"read", false}});
        // One signal for the start of the job and one for each packet: the row with two packets
        // expects 3. Even a packet without usable content is announced.
        QTRY_COMPARE(changes, 1 + int(packets.size()));

        const QJsonObject job = store->jobs().value("d1|t4");
        QCOMPARE(job.value("action").toString(), QString("read"));
        QVERIFY(job.value("startedAt").toDouble() > 1.6e12);
        QCOMPARE(json::string(job, "phase"), phase);
        // Where no estimate is expected the key must be absent from the job, as an undefined value
        // does not equal null.
        QCOMPARE(job.value("estimateEndAt"), estimate);

        // Whatever the packets held, the reply ends the job.
        QCOMPARE(harness->management.release("read"), 1);
        QTRY_VERIFY(store->jobs().isEmpty());
        // The command was sent with read set to false, so the row counts as unread once the job
        // has ended.
        QVERIFY(row(store, "t4").unread());
    }

    void replyThreadIsMergedTolerantly_data()
    {
        QTest::addColumn<QJsonValue>("thread");
        QTest::addColumn<QString>("title");
        QTest::newRow("not an object") << QJsonValue("新标题") << "会话 5";
        // An object inside a list is not unpacked, so the title stays as it was.
        QTest::newRow("a list") << QJsonValue(QJsonArray{QJsonObject{{"title", "新标题"}}}) << "会话 5";
        // The title is taken over, but the id in the reply is ignored. Otherwise row t5 would turn
        // into a second t6.
        QTest::newRow("other id kept out")
            << QJsonValue(QJsonObject{{"id", "t6"}, {"title", "新标题"}}) << "新标题";
        QTest::newRow("new keys kept")
            << QJsonValue(QJsonObject{{"title", "新标题"}, {"sectionId", "s1"}}) << "新标题";
    }
    void replyThreadIsMergedTolerantly()
    {
        QFETCH(QJsonValue, thread);
        QFETCH(QString, title);
        harness->service->reply("rename", FakeService::Reply::ok(QJsonObject{{"thread", thread}}));
        Store *store = ready();
        QVERIFY(store);
        const QStringList before = ids(store->threads());
        const int lists = sent("list");
        // Keeps the refreshed list away, so the rows compared below show the merge alone.
        holdNextList();
        store->runManagement("rename", row(store, "t5"), "d1", QJsonObject{{"name", "新标题"}});
        // The notice follows the merge and comes before the list refresh returns.
        QTRY_COMPARE(store->notice(), QString("操作已完成"));
        QCOMPARE(ids(store->threads()), before);
        QCOMPARE(row(store, "t5").title, title);
        QCOMPARE(row(store, "t6").title, QString("会话 6"));
        // The reply carries no status, so finding the old one shows that its keys are laid over
        // the row and do not replace it. Index 5 is t5, as the rows start at t0.
        QCOMPARE(store->threads().at(5).raw.value("status").toString(), QString("idle"));
        QTRY_COMPARE(sent("list"), lists + 1);
        harness->service->sendResult(lastId("list"), harness->account->listReply("d1", 15));
        QTRY_VERIFY(store->jobs().isEmpty());
    }

    void permissionLabel_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<Agent>("provider");
        QTest::addColumn<bool>("creating");
        QTest::addColumn<QJsonValue>("permissionType"); // Undefined: no snapshot
        QTest::addColumn<QString>("label");
        const QJsonValue none(QJsonValue::Undefined);
        // The role comes first: even with full access in the snapshot, a device shared for viewing
        // shows the view-only label.
        QTest::newRow("view only") << "view"
                                   << Agent::Codex << false << QJsonValue("dangerFullAccess") << "仅查看";
        QTest::newRow("view only claude") << "view"
                                          << Agent::Claude << false << none << "仅查看";
        QTest::newRow("claude") << "owner"
                                << Agent::Claude << false << none << "Claude CLI · Bypass";
        // A chat being created has no snapshot to read, and its label is full access without
        // waiting for one.
        QTest::newRow("new codex chat") << "owner"
                                        << Agent::Codex << true << none << "完全访问";
        QTest::newRow("full access") << "owner"
                                     << Agent::Codex << false << QJsonValue("dangerFullAccess") << "完全访问";
        QTest::newRow("read only") << "control"
                                   << Agent::Codex << false << QJsonValue("readOnly") << "只读";
        QTest::newRow("workspace") << "owner"
                                   << Agent::Codex << false << QJsonValue("workspaceWrite") << "工作区可写";
        // An unknown type, one that is not text and a missing snapshot all give the label for
        // permissions still being synchronised, so no access is claimed that the computer did not
        // report.
        QTest::newRow("unknown") << "owner"
                                 << Agent::Codex << false << QJsonValue("sandboxed") << "同步权限中";
        QTest::newRow("not text") << "owner"
                                  << Agent::Codex << false << QJsonValue(1) << "同步权限中";
        QTest::newRow("no snapshot") << "owner"
                                     << Agent::Codex << false << none << "同步权限中";
    }
    void permissionLabel()
    {
        QFETCH(QString, role);
        QFETCH(Agent, provider);
        QFETCH(bool, creating);
        QFETCH(QJsonValue, permissionType);
        QFETCH(QString, label);
        harness->account->devices = {FakeAccount::device("d1", "工作站", true, true, role)};
        Store *store = ready();
        QVERIFY(store);
        store->chooseProvider(provider);
        // A new chat is not tied to a thread, while the other rows select t1, the thread for which
        // the state below is pushed.
        if (creating) {
            store->newChat();
            QVERIFY(store->creating());
        } else {
            store->chooseThread(QString("t1"));
        }
        if (!permissionType.isUndefined()) {
            QJsonObject state{{"status", "idle"}};
            // Inserted as a JSON value, so the row with the number 1 sends a number and not the
            // text "1".
            state.insert("permissionType", permissionType);
            pushState("t1", state);
            // The label is read from the snapshot, so it is compared only after the pushed state
            // has arrived; rows without a type are compared at once.
            QTRY_VERIFY(store->snapshot().has_value());
        }
        QCOMPARE(store->permissionLabel(), label);
    }
};

QTEST_MAIN(TestStoreManagement)
#include "tst_storemanagement.moc"
