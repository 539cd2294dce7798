#include "model/Durations.h"
#include "store/DeviceAccess.h"

#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

// Device access bookkeeping on its own: whether a device is unlocked and the user's locks still
// waiting for delivery, which unlock or resumption may still act for a device, the selection
// kept across a reconnect, the expiry of each grant on the wall clock, and the temporary
// folders handed back when a device locks.
class TestDeviceAccess : public QObject
{
    Q_OBJECT

private:
    static ReconnectSelection kept()
    {
        Selection selection;
        selection.device = "d1";
        selection.thread = "t1";
        selection.generation = QUuid("{6f1c1a52-7f0e-4d2b-9a55-0c2f3a1e8d10}");
        return ReconnectSelection{"alice", selection};
    }

    QTemporaryDir settings; // the user settings (waiting locks) of this test

    static Device row(const QString &id, bool pinUnlocked)
    {
        return Device(QJsonObject{{"id", id}, {"online", true}, {"pinUnlocked", pinUnlocked}});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    }
    void init() { QSettings().clear(); }

    // Unlocked takes a grant installed here, a device list that reports the device open, and
    // no lock of it waiting for delivery; anything that ends one of them locks it.
    void unlockedNeedsGrantListAndNoWaitingLock_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("as granted") << "" << true;
        QTest::newRow("never granted") << "no grant" << false;
        QTest::newRow("the list reports it locked") << "listed locked" << false;
        QTest::newRow("not listed") << "unlisted" << false;
        QTest::newRow("a repeated row does not decide") << "repeated" << true;
        QTest::newRow("a lock waits for delivery") << "pending" << false;
        QTest::newRow("a waiting lock withdrawn") << "withdrawn" << true;
        QTest::newRow("locked") << "lock" << false;
        QTest::newRow("suspended for a reconnect") << "suspend" << false;
        QTest::newRow("the channel dropped") << "drop" << false;
        QTest::newRow("another device locked") << "lock other" << true;
        QTest::newRow("the session ended") << "session" << true; // each device's lock ends its own
    }
    void unlockedNeedsGrantListAndNoWaitingLock()
    {
        QFETCH(QString, change);
        QFETCH(bool, unlocked);
        DeviceAccess access;
        access.setAccount("alice");
        QList<Device> devices{row("d1", change != "listed locked"), row("d2", true)};
        if (change == "unlisted")
            devices.removeFirst();
        if (change == "repeated")
            devices.append(row("d1", false));
        access.listDevices(devices);
        if (change != "no grant")
            access.grant("d1");
        access.grant("d2");
        if (change == "pending" || change == "withdrawn")
            QVERIFY(access.setLockPending("d1", true));
        if (change == "withdrawn")
            QVERIFY(access.setLockPending("d1", false));
        if (change == "lock")
            access.endAccess("d1", false);
        if (change == "suspend")
            access.endAccess("d1", true);
        if (change == "drop")
            access.dropGrants();
        if (change == "lock other")
            access.endAccess("d2", false);
        if (change == "session")
            access.endSession();
        QCOMPARE(access.unlocked("d1"), unlocked);
        QVERIFY(!access.unlocked(""));
    }

    // Waiting locks are kept per account in the settings, read when the account signs in and
    // answered from memory afterwards: a change of the file behind its back is not seen.
    void waitingLocksAreReadOncePerAccount()
    {
        DeviceAccess access;
        QVERIFY(!access.setLockPending("d1", true)); // nobody signed in: nothing is recorded
        access.setAccount("团队/研发");
        QVERIFY(access.setLockPending("d1", true));
        QVERIFY(access.setLockPending("d2", true));
        QCOMPARE(QSettings().value("pin.pendingLocks.团队/研发").toStringList(), (QStringList{"d1", "d2"}));

        QSettings().setValue("pin.pendingLocks.团队/研发", QStringList{"d3"});
        QVERIFY(access.lockPending("d1"));
        QVERIFY(!access.lockPending("d3"));

        DeviceAccess next;
        next.setAccount("团队");
        QVERIFY(!next.lockPending("d3"));
        next.setAccount("团队/研发");
        QVERIFY(next.lockPending("d3"));
        QVERIFY(!next.lockPending("d1"));
        next.setAccount("");
        QVERIFY(!next.lockPending("d3"));
    }

    // Each way an attempt loses its device: afterwards it no longer owns it, its late end
    // changes nothing, and devices the event is not about keep theirs.
    void attemptsLoseTheirDevice_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("unlockKept"); // the unlock of d1
        QTest::addColumn<bool>("resumeKept"); // the resumption of d2
        QTest::addColumn<QStringList>("restoring");
        QTest::newRow("a newer unlock of d1") << "unlock d1" << false << true << QStringList{"d2", "d3"};
        QTest::newRow("d1 locks") << "lock d1" << false << true << QStringList{"d2", "d3"};
        QTest::newRow("d2 locks") << "lock d2" << true << false << QStringList{"d3"};
        QTest::newRow("d2 suspended for a reconnect") << "suspend d2" << true << false << QStringList{"d3"};
        QTest::newRow("the session ends") << "session" << false << false << QStringList{};
    }
    void attemptsLoseTheirDevice()
    {
        QFETCH(QString, event);
        QFETCH(bool, unlockKept);
        QFETCH(bool, resumeKept);
        QFETCH(QStringList, restoring);
        DeviceAccess access;
        const QUuid unlock = access.beginUnlock("d1");
        const std::optional<QUuid> resume = access.beginResume("d2");
        const std::optional<QUuid> bystander = access.beginResume("d3");
        QVERIFY(resume && bystander);
        QSignalSpy restoringChanged(&access, &DeviceAccess::restoringChanged);

        std::optional<QUuid> newer;
        if (event == "unlock d1")
            newer = access.beginUnlock("d1");
        else if (event == "lock d1")
            access.endAccess("d1", false);
        else if (event == "lock d2")
            access.endAccess("d2", false);
        else if (event == "suspend d2")
            access.endAccess("d2", true);
        else
            access.endSession();

        QCOMPARE(access.ownsUnlock("d1", unlock), unlockKept);
        QCOMPARE(access.ownsResume("d2", *resume), resumeKept);
        QCOMPARE(access.restoring(), QSet<QString>(restoring.cbegin(), restoring.cend()));
        QCOMPARE(restoringChanged.size(), resumeKept ? 0 : 1);

        // The attempts that lost their device end later: nothing they no longer own changes.
        access.endUnlock("d1", unlock);
        access.endResume("d2", *resume);
        QCOMPARE(access.unlocking("d1"), newer.has_value());
        if (newer)
            QVERIFY(access.ownsUnlock("d1", *newer));
        QCOMPARE(access.restoring("d2"), false);
        QCOMPARE(access.restoring("d3"), event != "session");
        QCOMPARE(restoringChanged.size(), 1);
    }

    void resumptionWaitsForTheDeviceToBeFree()
    {
        DeviceAccess access;
        QSignalSpy restoringChanged(&access, &DeviceAccess::restoringChanged);
        const QUuid unlock = access.beginUnlock("d1");
        QVERIFY(!access.beginResume("d1")); // the PIN unlock is under way
        QVERIFY(!access.restoring("d1"));
        access.endUnlock("d1", unlock);

        const std::optional<QUuid> first = access.beginResume("d1");
        QVERIFY(first);
        QVERIFY(!access.beginResume("d1")); // one resumption at a time
        QVERIFY(access.ownsResume("d1", *first));
        QCOMPARE(restoringChanged.size(), 1);
        access.endResume("d1", *first);
        QVERIFY(!access.restoring("d1"));
        QCOMPARE(restoringChanged.size(), 2);

        // Only one delivery of a device's pending lock runs at a time.
        QVERIFY(access.beginLockDelivery("d1"));
        QVERIFY(!access.beginLockDelivery("d1"));
        QVERIFY(access.beginLockDelivery("d2"));
        access.endLockDelivery("d1");
        QVERIFY(access.beginLockDelivery("d1"));
    }

    // Whether the kept selection of d1 is reopened, dropped or kept for later.
    void reconnectSelectionReopensOnlyWhereTheUserLeftIt_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("stillKept");
        QTest::newRow("unchanged and ready") << "" << true << true << false;
        QTest::newRow("unchanged, device not shown yet") << "" << false << false << true;
        QTest::newRow("signed out or nothing selected") << "none" << true << false << false;
        QTest::newRow("another account") << "account" << true << false << false;
        QTest::newRow("another device selected") << "device" << true << false << false;
        QTest::newRow("another agent") << "provider" << true << false << false;
        QTest::newRow("the selection changed since") << "selection" << false << false << false;
        QTest::newRow("another device resumes") << "asked for d2" << true << false << true;
    }
    void reconnectSelectionReopensOnlyWhereTheUserLeftIt()
    {
        QFETCH(QString, change);
        QFETCH(bool, ready);
        QFETCH(bool, taken);
        QFETCH(bool, stillKept);
        DeviceAccess access;
        access.keepReconnectSelection(kept());
        std::optional<ReconnectSelection> current = kept();
        current->selection.thread.reset(); // the thread and new chat flag are what is reopened, not compared
        current->selection.creating = true;
        QString device = "d1";
        if (change == "none")
            current.reset();
        else if (change == "account")
            current->account = "bob";
        else if (change == "device")
            current->selection.device = "d2";
        else if (change == "provider")
            current->selection.agent = Agent::Claude;
        else if (change == "selection")
            current->selection.generation = QUuid::createUuid();
        else if (change == "asked for d2")
            device = "d2";

        const std::optional<ReconnectSelection> reopened =
            access.takeReconnectSelection(device, current, ready);
        QCOMPARE(reopened.has_value(), taken);
        if (reopened) {
            QCOMPARE(reopened->selection.thread, std::optional<QString>("t1"));
            QCOMPARE(reopened->selection.creating, false);
        }
        QCOMPARE(access.reconnectSelection().has_value(), stillKept);
    }

    void lockDropsTheKeptSelectionOfItsDeviceOnly()
    {
        DeviceAccess access;
        access.keepReconnectSelection(kept());
        access.endAccess("d1", true); // suspended: the selection waits for the resumption
        access.endAccess("d2", false);
        QVERIFY(access.reconnectSelection());
        access.endAccess("d1", false);
        QVERIFY(!access.reconnectSelection());

        access.keepReconnectSelection(kept());
        access.endSession();
        QVERIFY(!access.reconnectSelection());
    }

    void expiryDeadline_data()
    {
        const qint64 now = 1'800'000'000'000;
        const qint64 week = DeviceAccess::longestAccessMs;
        QTest::addColumn<double>("expiresAt");
        QTest::addColumn<qint64>("deadline");
        QTest::newRow("an hour ahead") << double(now + 3'600'000) << now + 3'600'000;
        QTest::newRow("exactly the longest access") << double(now + week) << now + week;
        QTest::newRow("beyond the longest access") << double(now + 3 * week) << now + week;
        QTest::newRow("already over") << double(now - 1) << now;
        QTest::newRow("no end given") << 0.0 << now;
        QTest::newRow("not a number") << std::nan("") << now;
        QTest::newRow("infinitely far") << std::numeric_limits<double>::infinity() << now;
    }
    void expiryDeadline()
    {
        QFETCH(double, expiresAt);
        QFETCH(qint64, deadline);
        QCOMPARE(DeviceAccess::expiryDeadline(expiresAt, 1'800'000'000'000), deadline);
    }

    void expiryReportsEachEndedGrantOnce()
    {
        DeviceAccess access;
        QSignalSpy expired(&access, &DeviceAccess::expired);
        const double now = double(durations::wallClockMs());
        access.scheduleExpiry("d1", now + 10 * 60'000);
        access.scheduleExpiry("d1", now + 60 * 60'000); // a new grant replaces the old timer
        access.scheduleExpiry("d2", now + 20 * 60'000);
        access.scheduleExpiry("d3", now + 30 * 60'000);
        access.cancelExpiry("d3");

        durations::advanceWallClock(40min); // the machine slept
        access.checkExpiry();
        QCOMPARE(expired.size(), 1);
        QCOMPARE(expired.at(0).at(0).toString(), "d2");
        access.checkExpiry();
        QCOMPARE(expired.size(), 1);

        durations::advanceWallClock(30min);
        access.checkExpiry();
        QCOMPARE(expired.size(), 2);
        QCOMPARE(expired.at(1).at(0).toString(), "d1");
    }

    void expiryCheckSurvivesALockDuringItsReports()
    {
        DeviceAccess access;
        QStringList reported;
        // Whichever report comes first locks both devices, as a sign-out would.
        connect(&access, &DeviceAccess::expired, this, [&](const QString &device) {
            reported << device;
            access.endAccess("d1", false);
            access.endAccess("d2", false);
        });
        const double now = double(durations::wallClockMs());
        access.scheduleExpiry("d1", now + 60'000);
        access.scheduleExpiry("d2", now + 60'000);
        durations::advanceWallClock(2min);
        access.checkExpiry();
        QCOMPARE(reported.size(), 1);

        // A grant that is already over ends on the next turn of the event loop.
        access.scheduleExpiry("d3", now - 1);
        QTRY_COMPARE(reported.size(), 2);
        QCOMPARE(reported.last(), "d3");
    }

    void foldersAreHandedBackOnceWhenTheirDeviceLocks()
    {
        DeviceAccess access;
        access.protectFolder("d1", "/tmp/orvane/A/");
        access.protectFolder("d1", "/tmp/orvane/x/../B");
        access.protectFolder("d2", "/tmp/orvane/C");
        access.endAccess("d1", false); // ending the access leaves the folders to takeFolders
        QVERIFY(access.holdsFolders("d1"));

        QCOMPARE(access.takeFolders("d1"), (QSet<QString>{"/tmp/orvane/A", "/tmp/orvane/B"}));
        QVERIFY(!access.holdsFolders("d1"));
        QVERIFY(access.takeFolders("d1").isEmpty());

        // A folder deleted apart from its device's lock is never handed back later.
        QVERIFY(!access.releaseFolder("/tmp/orvane/A"));
        QVERIFY(access.releaseFolder("/tmp/orvane/C"));
        QVERIFY(!access.holdsFolders("d2"));
        QVERIFY(access.takeFolders("d2").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDeviceAccess)
#include "tst_deviceaccess.moc"
