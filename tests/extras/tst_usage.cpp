/*
 * Exercises three stages: a "usage" reply parsed into windows, the Chinese text built from those
 * windows, and a menu model that fetches them through a signed-in store. The parsing and label
 * tests are table-driven and measure against one fixed moment. The model tests use the real clock
 * and a fake service whose canned reply is set before the refresh that should receive it. A
 * refresh is a coroutine, so a test either runs it to completion or keeps its probe and releases a
 * held reply by request id.
 */
#include "extras/UsageMenuModel.h"
#include "extras/UsageWindow.h"
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/StoreHarness.h"
#include "support/TaskProbe.h"

#include <QJsonArray>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

// Usage windows from the "usage" reply, their labels, and the model's scope and refresh rules
// against the fake service.
class TestUsage : public QObject
{
    Q_OBJECT

    static const QDateTime &now()
    {
        // The reset times in the parsing rows are absolute seconds placed around this value:
        // 1'800'003'600 is one hour ahead, and 1'800'000'000 is exactly now.
        static const QDateTime moment = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        return moment;
    }
    // Undefined leaves a key out, while Null is written as a JSON null, so the rows can tell a
    // missing field from an empty one.
    static QJsonObject entry(const QJsonValue &used, const QJsonValue &minutes, const QJsonValue &resets)
    {
        QJsonObject object;
        if (!used.isUndefined())
            object.insert("usedPercent", used);
        if (!minutes.isUndefined())
            object.insert("windowDurationMins", minutes);
        if (!resets.isUndefined())
            object.insert("resetsAt", resets);
        return object;
    }
    static QJsonObject reply(const QJsonArray &windows)
    {
        return {{"usage", QJsonObject{{"windows", windows}}}};
    }

    // Qt Test runs init() and cleanup() around every test function and data row, so replies set
    // and messages recorded by one case do not reach the next.
    std::unique_ptr<StoreHarness> harness;

    // True means the task ended, not that its request succeeded: a refresh answered with a failure
    // also returns true. The wait runs the event loop so the coroutine can resume, and gives up
    // after five seconds instead of hanging.
    static bool finish(QCoro::Task<> task)
    {
        auto done = probe(std::move(task));
        return QTest::qWaitFor([&] { return done->done; }, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot
        // drop the channel on a loaded machine.
        durations::setScale(1.0);
    }
    void init() { harness = std::make_unique<StoreHarness>(); }
    void cleanup() { harness.reset(); }

    void parseEntry_data()
    {
        const double later = 1'800'003'600;
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<double>("remaining"); // -1: skipped
        QTest::newRow("unused") << entry(0, 300, later) << 100.0;
        // Nothing left is still a valid window, which is why the marker for a skipped entry is
        // negative and not 0.
        QTest::newRow("used up stays") << entry(100, 300, later) << 0.0;
        QTest::newRow("fraction") << entry(37.5, 300, later) << 62.5;
        // Out-of-range use drops the entry; it is not clamped to 0 remaining.
        QTest::newRow("over 100") << entry(100.5, 300, later) << -1.0;
        QTest::newRow("negative use") << entry(-1, 300, later) << -1.0;
        QTest::newRow("text use") << entry("5", 300, later) << -1.0;
        QTest::newRow("missing use") << entry(QJsonValue::Undefined, 300, later) << -1.0;
        QTest::newRow("zero minutes") << entry(5, 0, later) << -1.0;
        QTest::newRow("negative minutes") << entry(5, -60, later) << -1.0;
        // One more than the largest signed 64-bit integer, and exactly representable as a double.
        QTest::newRow("2^63 minutes") << entry(5, 9223372036854775808.0, later) << -1.0;
        // The reset must lie strictly after now, so equality already counts as passed.
        QTest::newRow("resets now") << entry(5, 300, 1'800'000'000) << -1.0;
        QTest::newRow("reset passed") << entry(5, 300, 1'700'000'000) << -1.0;
        QTest::newRow("null reset") << entry(5, 300, QJsonValue::Null) << -1.0;
        // Beyond any date: skipped rather than converted.
        QTest::newRow("reset 1e300") << entry(5, 300, 1e300) << -1.0;
        QTest::newRow("reset far but valid") << entry(5, 300, 4e10) << 95.0;
    }
    void parseEntry()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(double, remaining);
        const QList<UsageWindow> windows = UsageWindow::parse(reply({entry}), now());
        if (remaining < 0) {
            QVERIFY(windows.isEmpty());
            return;
        }
        // A failed comparison returns from the test, so first() is not reached on an empty list.
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first().remaining, remaining);
        QCOMPARE(windows.first().resetsAt.toSecsSinceEpoch(), entry.value("resetsAt").toInteger());
    }

    void parseKeepsPositionsAndRejectsBadShapes()
    {
        // The id is the position in the reply, not in the result. The middle entry is dropped for
        // its zero minutes, yet the third keeps id 2.
        const QList<UsageWindow> windows =
            UsageWindow::parse(reply({entry(10, 300, 1'800'000'100), entry(10, 0, 1'800'000'100),
                                      entry(20, 10080, 1'800'000'100)}),
                               now());
        QCOMPARE(windows.size(), 2);
        QCOMPARE(windows.at(0).id, 0);
        QCOMPARE(windows.at(1).id, 2);
        QVERIFY(UsageWindow::parse({}, now()).isEmpty());
        QVERIFY(UsageWindow::parse({{"usage", "x"}}, now()).isEmpty());
        QVERIFY(UsageWindow::parse({{"usage", QJsonObject{{"windows", QJsonArray{1, 2}}}}}, now()).isEmpty());
    }

    // The label uses the largest unit that divides evenly: 2880 is two whole days, 120 is two
    // hours, but 90 is not a whole number of hours and stays in minutes.
    void period_data()
    {
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("label");
        QTest::newRow("five hours") << 300.0 << "5 小时额度";
        QTest::newRow("a week") << 10080.0 << "7 天额度";
        QTest::newRow("a day") << 1440.0 << "1 天额度";
        QTest::newRow("two days, not 48 hours") << 2880.0 << "2 天额度";
        QTest::newRow("two hours") << 120.0 << "2 小时额度";
        QTest::newRow("ninety minutes") << 90.0 << "90 分钟额度";
        QTest::newRow("fraction truncated") << 45.5 << "45 分钟额度";
    }
    void period()
    {
        QFETCH(double, minutes);
        QFETCH(QString, label);
        UsageWindow window;
        window.minutes = minutes;
        QCOMPARE(window.period(), label);
    }

    void labels_data()
    {
        QTest::addColumn<QList<double>>("remaining");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("firstLine");
        // The summary takes the smallest remainder of the whole list, 12.5, while the first line
        // describes only the window at index 0, hence 40.
        QTest::newRow("lowest, earliest on ties") << QList<double>{40, 12.5, 12.5} << "使用情况 · 剩余 12.5%"
                                                  << "5 小时额度 · 剩余 40%";
        QTest::newRow("full") << QList<double>{100} << "使用情况 · 剩余 100%"
                              << "5 小时额度 · 剩余 100%";
        QTest::newRow("one digit") << QList<double>{62.54} << "使用情况 · 剩余 62.5%"
                                   << "5 小时额度 · 剩余 62.5%";
        // Rounding to one decimal gives 38.0, and the zero is then removed.
        QTest::newRow("no trailing zero") << QList<double>{37.96} << "使用情况 · 剩余 38%"
                                          << "5 小时额度 · 剩余 38%";
        QTest::newRow("none") << QList<double>{} << ""
                              << "";
    }
    void labels()
    {
        QFETCH(QList<double>, remaining);
        QFETCH(QString, summary);
        QFETCH(QString, firstLine);
        QList<UsageWindow> windows;
        // size() is read before the append, so ids run 0, 1, 2. The fixed 300 minutes explains the
        // five-hour label in each expected first line.
        for (double value : remaining)
            windows.append({windows.size(), value, 300, now()});
        QCOMPARE(UsageWindow::summaryLine(windows), summary);
        if (!windows.isEmpty()) {
            QCOMPARE(windows.first().windowLine(), firstLine);
            QVERIFY(windows.first().resetLine().startsWith("重置："));
            // The prefix is three characters long, so this demands at least three more after it
            // without fixing the date format.
            QVERIFY(windows.first().resetLine().size() > 5);
        }
    }

    // ---- The model against the fake service -----------------------------------------------

    void refreshAsksTheSelectedComputerAndShowsWhatIsAhead()
    {
        // refresh() takes no time argument, so the reply is dated from the real clock, with an
        // hour's margin.
        const qint64 soon = QDateTime::currentSecsSinceEpoch() + 3600;
        harness->service->reply(
            "usage", FakeService::Reply::ok(
                         reply({entry(25, 300, double(soon)), entry(90, 10080, double(soon + 86400))})));
        Store *store = harness->makeStore();
        StoreHarness::unlockLocally(store, "d1");
        QVERIFY(harness->signIn(store));
        QVERIFY(!UsageMenuModel::scope(*store).isEmpty());
        // Account, computer and security revision together form the scope, so a change in any of
        // them makes a different one.
        QCOMPARE(UsageMenuModel::scope(*store),
                 store->account() + "|d1|" + store->securityRevision().toString(QUuid::WithoutBraces));

        UsageMenuModel model;
        QSignalSpy changed(&model, &UsageMenuModel::windowsChanged);
        QVERIFY(finish(model.refresh(store)));
        QCOMPARE(harness->service->messages("usage").size(), 1);
        const QJsonObject sent = harness->service->messages("usage").first().json;
        QCOMPARE(sent.value("deviceId").toString(), "d1");
        QCOMPARE(sent.value("provider").toString(), "codex");
        QCOMPARE(model.windows().size(), 2);
        // visible() filters by the time passed in, so the same stored list can be checked at two
        // moments without another refresh.
        QCOMPARE(model.visible(*store, QDateTime::currentDateTimeUtc()).size(), 2);
        // A window whose reset passed disappears from view before the next refresh.
        QCOMPARE(model.visible(*store, QDateTime::fromSecsSinceEpoch(soon + 1)).size(), 1);

        // An equal reply is not published again.
        changed.clear();
        QVERIFY(finish(model.refresh(store)));
        QCOMPARE(changed.size(), 0);

        // A failed request empties the list without any notice.
        harness->service->reply("usage", FakeService::Reply::fail("服务不可用"));
        QVERIFY(finish(model.refresh(store)));
        QVERIFY(model.windows().isEmpty());
        QVERIFY(store->notice().isEmpty());
    }

    void noScopeSendsNothing_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("claude") << "claude";
        QTest::newRow("locked") << "locked";
        QTest::newRow("offline") << "offline";
    }
    // Each row breaks one condition and leaves the other two met: a provider other than Claude, an
    // unlocked computer, and one that is online. The scope is then empty and refresh() finishes
    // without sending.
    void noScopeSendsNothing()
    {
        QFETCH(QString, why);
        // Changed before sign-in, so the store meets the computer as offline from the start.
        if (why == "offline")
            harness->account->devices[0] = FakeAccount::device("d1", "工作站", false);
        Store *store = harness->makeStore();
        if (why != "locked")
            StoreHarness::unlockLocally(store, "d1");
        QVERIFY(harness->signIn(store));
        if (why == "claude")
            store->chooseProvider(Agent::Claude);
        QCOMPARE(UsageMenuModel::scope(*store), QString());
        UsageMenuModel model;
        QVERIFY(finish(model.refresh(store)));
        QCOMPARE(harness->service->messages("usage").size(), 0);
        QVERIFY(model.visible(*store, QDateTime::currentDateTimeUtc()).isEmpty());
    }

    void aLateReplyForAnotherComputerIsDropped()
    {
        const qint64 soon = QDateTime::currentSecsSinceEpoch() + 3600;
        harness->account->devices[1] = FakeAccount::device("d2", "笔记本");
        Store *store = harness->makeStore();
        StoreHarness::unlockLocally(store, "d1");
        // Both computers are unlocked, so the switch leads to another usable scope and not to an
        // empty one.
        StoreHarness::unlockLocally(store, "d2", 'm');
        QVERIFY(harness->signIn(store));
        UsageMenuModel model;
        harness->service->reply("usage", FakeService::Reply::ok(reply({entry(25, 300, double(soon))})));
        QVERIFY(finish(model.refresh(store)));
        // Starting from one window makes the later emptiness meaningful.
        QCOMPARE(model.windows().size(), 1);

        harness->service->reply("usage", FakeService::Reply::held());
        QString heldId;
        // Each usage request overwrites heldId. The late answer is therefore sent straight after
        // the second refresh starts, with no wait between them, while the id still names the d1
        // request.
        connect(harness->service.get(), &FakeService::messageReceived, this, [&](const QJsonObject &m) {
            if (m.value("action").toString() == "usage")
                heldId = m.value("id").toString();
        });
        auto pending = probe(model.refresh(store)); // held: the same scope, the list stays meanwhile
        // The first request must reach the service before the switch, or there would be no id to
        // answer.
        QVERIFY(QTest::qWaitFor([&] { return !heldId.isEmpty(); }, 5000));
        QCOMPARE(model.windows().size(), 1);
        store->chooseDevice("d2");
        auto second = probe(model.refresh(store)); // new scope: emptied at once, d2 is held too
        QVERIFY(model.windows().isEmpty());
        // If accepted, this reply would put one window with 95 remaining into the list.
        harness->service->sendResult(heldId, reply({entry(5, 300, double(soon))}));
        // The list is already empty here, so checking before the late reply has been handled would
        // prove nothing.
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(model.windows().isEmpty());
    }
};

QTEST_MAIN(TestUsage)
#include "tst_usage.moc"
