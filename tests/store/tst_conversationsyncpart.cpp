/*
 * Feeds hand-built JSON payloads to a ConversationSync and checks what ends up shown, cached and
 * reported to the host. Payloads land asynchronously, so a test calls receive(), then either waits
 * for a count or calls settle(), which pushes one more state through the same queue and waits for
 * that. This marker state is itself shown, cached and reported, so the expected numbers include
 * it. Tests steer the sync by editing the shared Inputs, sometimes between receiving a payload and
 * its landing. Preload candidates and cache bookkeeping are called directly and need no waiting.
 */
#include "relay/Relay.h"
#include "store/ConversationSync.h"
#include "store/StoreKeys.h"
#include "store/ThreadCatalogue.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

// The conversation sync on its own, against inputs and a host the test holds and a relay that
// never connects: which payloads are kept, shown or dropped, the order they land in, the
// replacement by a send's progress, what the host hears, preload candidates and the cache's
// device bookkeeping.
namespace {
// Counts every call the sync makes into its host.
struct FakeHost : ConversationSync::Host
{
    QStringList notices;
    // Counts landed payloads of the open thread, full states and deltas alike. A replacement
    // through replaceOpen() does not raise it.
    int arrived = 0;
    // Raised by every override, the query included, so calls equal to arrived means the host was
    // asked and told nothing else.
    int calls = 0;

    bool selectionWritable() const override
    {
        // The override is const, yet the query must be counted too. The cast is valid because
        // init() creates the host as a non-const object.
        ++const_cast<FakeHost *>(this)->calls;
        return true;
    }
    void conversationNotice(const QString &notice) override
    {
        ++calls;
        notices << notice;
    }
    void openStateArrived(const Snapshot &) override
    {
        ++calls;
        ++arrived;
    }
};

// What the store and its parts would hold: the selection, device access, the device list,
// the catalogue and the two session flags.
struct Inputs
{
    Selection selection;
    DeviceAccess access;
    QList<Device> devices;
    ThreadCatalogue catalogue;
    bool connected = true;
    bool activity = false;

    // A listed device with its access open and its grant installed here.
    void unlock(const QString &device, bool online = true)
    {
        devices.append(Device(QJsonObject{{"id", device}, {"online", online}, {"pinUnlocked", true}}));
        // The whole list is passed each time, so d1 stays listed when d2 is added. Listing comes
        // before the grant, since a grant alone unlocks nothing.
        access.listDevices(devices);
        access.grant(device);
    }
    void goOffline(const QString &device)
    {
        // Only the device record changes. The access object is not told, so the device stays
        // unlocked and being offline is the one difference.
        for (Device &record : devices)
            if (record.id == device)
                record.online = false;
    }
    void setRows(const QString &device, const QList<QJsonObject> &rows)
    {
        // Row order is kept, and it matters: "the first three" of an agent is counted along this
        // list.
        QJsonArray list;
        for (const QJsonObject &row : rows)
            list.append(row);
        catalogue.accept(device, QJsonObject{{"threads", list}});
    }
    ConversationInputs view()
    {
        // Tests change selection, activity and connected after the sync was built and expect it to
        // notice, so the view has to refer to these members rather than hold copies. The Inputs
        // must therefore outlive the sync.
        return ConversationInputs{selection, access, devices, catalogue, connected, activity};
    }
};

QJsonObject row(const QString &id, const QString &status = "idle")
{
    // A row has no agent field; only the id tells the agents apart, as in "claude:c1" against
    // "t1".
    return QJsonObject{{"id", id}, {"title", "会话 " + id}, {"status", status}};
}

QJsonObject turn(const QString &id)
{
    return QJsonObject{{"id", id}, {"items", QJsonArray{QJsonObject{{"type", "userMessage"}, {"text", id}}}}};
}

QJsonObject state(const QString &device, const QString &thread, const QString &revision,
                  const QString &status = "idle")
{
    // A full state always carries the single turn "a", so once one lands the transcript is back to
    // "a", whatever was shown before.
    return QJsonObject{{"type", "state"},
                       {"deviceId", device},
                       {"threadId", thread},
                       {"state", QJsonObject{{"status", status}, {"turns", QJsonArray{turn("a")}}}},
                       {"sync", QJsonObject{{"revision", revision}}}};
}

QJsonObject delta(const QString &base, const QString &revision, const QStringList &order,
                  const QString &added)
{
    // Only the added turn is sent, while the order names the complete transcript. With order a, b
    // and added b, turn "a" has to come from the state whose revision equals the base.
    return QJsonObject{{"type", "stateDelta"},
                       {"deviceId", "d1"},
                       {"threadId", "t1"},
                       {"baseRevision", base},
                       {"state", QJsonObject{{"status", "active"}}},
                       {"upsertTurns", QJsonArray{turn(added)}},
                       {"turnOrder", QJsonArray::fromStringList(order)},
                       {"sync", QJsonObject{{"revision", revision}}}};
}

QStringList turnIds(const Snapshot &snapshot)
{
    QStringList ids;
    for (const QJsonValue &value : snapshot.raw.value("turns").toArray())
        ids << value.toObject().value("id").toString();
    return ids;
}
} // namespace

class TestConversationSyncPart : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so this declaration order lets the sync go before
    // the relay, inputs and host it was given.
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<Inputs> inputs;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<ConversationSync> sync;

    // Sends a state of the open thread and waits until it is shown: the worker runs in order,
    // so every payload received before it has been landed or dropped by then.
    bool settle(const QString &revision = "marker")
    {
        // Reads the thread selected now, so one must be selected, and a test that moved to t2 gets
        // a marker for t2. A full state needs no base revision and so applies after any earlier
        // payload.
        sync->receive(state("d1", *inputs->selection.thread, revision));
        return QTest::qWaitFor(
            [&] {
                // The revision must differ from the one already shown; otherwise the wait would
                // end at once, before the queued payloads were handled.
                return sync->snapshot() &&
                       sync->snapshot()->raw.value("_sync").toObject().value("revision").toString() ==
                           revision;
            },
            5000);
    }

private Q_SLOTS:
    void init()
    {
        host = std::make_unique<FakeHost>();
        inputs = std::make_unique<Inputs>();
        inputs->selection.device = "d1";
        inputs->selection.thread = "t1";
        inputs->unlock("d1");
        inputs->unlock("d2");
        // The Claude row sits second on purpose: counting per agent gives t1, t2, t3 as the first
        // three and t4 as the fourth, whereas counting all rows would leave t3 out.
        inputs->setRows("d1", {row("t1"), row("claude:c1"), row("t2"), row("t3"), row("t4")});
        inputs->setRows("d2", {row("t8", "active"), row("t9")});
        relay = std::make_unique<Relay>(QUrl("http://127.0.0.1:9"), true, false);
        sync = std::make_unique<ConversationSync>(*host, inputs->view(), relay.get());
    }
    void cleanup()
    {
        // The sync goes first because it uses the other three objects, and the host goes last.
        sync.reset();
        relay.reset();
        inputs.reset();
        host.reset();
    }

    void payloadsOfAThreadLandInArrivalOrder()
    {
        QSignalSpy shown(sync.get(), &ConversationSync::snapshotChanged);
        // Each delta only applies to the result of the one before it.
        sync->receive(state("d1", "t1", "r1"));
        sync->receive(delta("r1", "r2", {"a", "b"}, "b"));
        sync->receive(delta("r2", "r3", {"a", "b", "c"}, "c"));
        QTRY_COMPARE(host->arrived, 3);
        QCOMPARE(turnIds(*sync->snapshot()), (QStringList{"a", "b", "c"}));
        QCOMPARE(sync->sync().value("revision").toString(), QString("r3"));
        QCOMPARE(shown.size(), 3);
        // Cache keys are device and thread joined by "|". The cached entry must hold the merged
        // transcript, not just the last delta's turn.
        QCOMPARE(turnIds(sync->cache().entries().value("d1|t1")), (QStringList{"a", "b", "c"}));
        QVERIFY(host->notices.isEmpty());
        // Deciding on a payload reads the inputs; the store hears once per payload, the result.
        QCOMPARE(host->calls, 3);
    }

    void payloadIsKeptOnlyWhereItIsWanted_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("thread");
        QTest::addColumn<bool>("activity");
        QTest::addColumn<bool>("cached");
        QTest::newRow("one of the agent's first three") << "d1"
                                                        << "t2" << false << true;
        QTest::newRow("the agent's fourth") << "d1"
                                            << "t4" << false << false;
        QTest::newRow("another agent's thread") << "d1"
                                                << "claude:c1" << false << false;
        QTest::newRow("thread not in the catalogue") << "d1"
                                                     << "t7" << false << false;
        QTest::newRow("another device") << "d2"
                                        << "t8" << false << false;
        QTest::newRow("another device's active thread, activity view") << "d2"
                                                                       << "t8" << true << true;
        QTest::newRow("another device's idle thread, activity view") << "d2"
                                                                     << "t9" << true << false;
        // The test gives d3 a grant and an active t1 row, so with the activity view on, its
        // absence from the device list is what rules it out.
        QTest::newRow("device not listed") << "d3"
                                           << "t1" << true << false;
    }
    void payloadIsKeptOnlyWhereItIsWanted()
    {
        QFETCH(QString, device);
        QFETCH(QString, thread);
        QFETCH(bool, activity);
        QFETCH(bool, cached);
        inputs->activity = activity;
        inputs->access.grant("d3"); // a grant of a device the list does not name unlocks nothing
        inputs->setRows("d3", {row("t1", "active")});
        sync->receive(state(device, thread, "r1"));
        QVERIFY(settle());
        // Read only after the marker has landed; before that, a missing entry could simply mean
        // the payload was still in the queue.
        QCOMPARE(sync->cache().contains(StoreKeys::conversationKey(device, thread)), cached);
        QCOMPARE(host->arrived, 1); // only the open thread's state was shown
    }

    void lockedDeviceKeepsNothing()
    {
        inputs->access.endAccess("d1", false);
        sync->receive(state("d1", "t1", "r1"));
        // Access is back before the marker is sent, because the marker needs it to land. The
        // earlier payload must stay dropped even though its device is unlocked again by the time
        // the queue is worked off.
        inputs->access.grant("d1");
        QVERIFY(settle());
        // This count is the telling one: both payloads share the key d1|t1, so the cache would
        // hold one entry even if the first had been kept.
        QCOMPARE(host->arrived, 1);
        QCOMPARE(sync->cache().entries().size(), 1);
    }

    void selectionMovingOnWhileMergingDropsThePayload()
    {
        // With its row present, t1 would still be cached as one of the first three after the
        // selection moved, so being open must be its only claim.
        inputs->catalogue.clear(); // nothing is a preload candidate
        sync->receive(state("d1", "t1", "r1"));
        inputs->selection.thread = "t2"; // before the worker hands the merge back
        QVERIFY(settle());
        QVERIFY(!sync->cache().contains("d1|t1"));
        QCOMPARE(host->arrived, 1); // t2's own state only
    }

    void progressStateReplacesOnlyForItsSelection_data()
    {
        QTest::addColumn<bool>("sameToken");
        QTest::addColumn<QString>("openThread");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("its selection") << true << "t1" << true;
        QTest::newRow("selection renewed") << false << "t1" << false;
        QTest::newRow("another thread open") << true << "t2" << false;
    }
    void progressStateReplacesOnlyForItsSelection()
    {
        QFETCH(bool, sameToken);
        QFETCH(QString, openThread);
        QFETCH(bool, replaced);
        // A copy of the selection as it was when the send began. Changing its generation imitates
        // a selection renewed since, with device and thread still equal.
        Selection sent = inputs->selection;
        if (!sameToken)
            sent.generation = QUuid::createUuid();
        inputs->selection.thread = openThread;
        QList<QStringList> turnsShown;
        // Records each snapshot as it is shown, because the marker overwrites the progress state
        // before the checks run. Turn "p" stands for the progress state and "a" for the marker.
        connect(sync.get(), &ConversationSync::snapshotChanged, this,
                [&] { turnsShown << turnIds(*sync->snapshot()); });
        sync->replaceOpen("d1", "t1", QJsonObject{{"status", "active"}, {"turns", QJsonArray{turn("p")}}},
                          sent);
        QVERIFY(settle());
        const QList<QStringList> expected =
            replaced ? QList<QStringList>{{"p"}, {"a"}} : QList<QStringList>{{"a"}};
        QCOMPARE(turnsShown, expected);
        // A progress state is shown, never cached, and tells the host nothing.
        QCOMPARE(sync->cache().entries().keys(), QStringList{"d1|" + openThread});
        QCOMPARE(host->arrived, 1); // the marker's
    }

    void preloadCandidates_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("activity");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("selected device: the agent's first three")
            << "d1" << false << "" << QStringList{"t1", "t2", "t3"};
        QTest::newRow("the other agent") << "d1" << false << "claude" << QStringList{"claude:c1"};
        QTest::newRow("not the selected device") << "d2" << false << "" << QStringList{};
        QTest::newRow("activity: active rows of any device") << "d2" << true << "" << QStringList{"t8"};
        // The catalogue lists t9 as idle, but the test caches an active snapshot for it, and
        // either source is enough. t8 qualifies by its row.
        QTest::newRow("activity: active in the cache") << "d2" << true << "cached" << QStringList{"t8", "t9"};
        QTest::newRow("disconnected") << "d1" << false << "disconnected" << QStringList{};
        QTest::newRow("locked") << "d1" << false << "locked" << QStringList{};
        QTest::newRow("offline") << "d1" << true << "offline" << QStringList{};
    }
    void preloadCandidates()
    {
        QFETCH(QString, device);
        QFETCH(bool, activity);
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        inputs->activity = activity;
        if (change == "claude")
            inputs->selection.agent = Agent::Claude;
        else if (change == "cached")
            sync->cache().remember("d2|t9", Snapshot(QJsonObject{{"status", "active"}}));
        else if (change == "disconnected")
            inputs->connected = false;
        else if (change == "locked")
            inputs->access.endAccess(device, false);
        else if (change == "offline")
            inputs->goOffline(device);
        QStringList ids;
        for (const Conversation &candidate :
             sync->preloads().candidates(device, inputs->catalogue.rowsOf(device)))
            ids << candidate.id;
        // Compares order as well as content: candidates come in catalogue order.
        QCOMPARE(ids, expected);
    }

    void forgettingADeviceSparesItsNamesakes()
    {
        // "d1" is a prefix of "d10", so matching a device has to include the separator.
        for (const char *key : {"d1|a", "d10|b", "d2|c"})
            sync->cache().remember(key, Snapshot(QJsonObject{{"status", "idle"}}));
        SnapshotCache &cache = sync->cache();
        // Created after the entries are stored, so only the removals below are counted.
        QSignalSpy changed(&cache, &SnapshotCache::changed);
        cache.forgetDevice("d1");
        QCOMPARE(cache.entries().keys().size(), 2);
        QVERIFY(!cache.holdsDevice("d1"));
        QVERIFY(cache.holdsDevice("d10"));
        cache.forgetDevice("d1"); // nothing left to drop: nothing announced
        cache.forget("d1|zz");
        QCOMPARE(changed.size(), 1);
        // Drops d10|b, the one entry of a device not named, which makes the second announcement.
        cache.forgetDevicesExcept({"d2"});
        QCOMPARE(cache.entries().keys(), QStringList{"d2|c"});
        QCOMPARE(changed.size(), 2);
        cache.clear();
        QVERIFY(cache.entries().isEmpty());
        QCOMPARE(changed.size(), 3);
    }
};

// Runs without a GUI application but still with an event loop, which the waits above depend on.
QTEST_GUILESS_MAIN(TestConversationSyncPart)
#include "tst_conversationsyncpart.moc"
