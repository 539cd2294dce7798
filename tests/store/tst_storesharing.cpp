/*
 * Drives a signed-in Store against the fake service and checks what sharing, unbinding and pairing
 * send, hand back and leave in the notice. Every data row starts from a fresh harness; a test may
 * first set a canned reply or the pairing code, then gets its store from signedIn. Each call is
 * wrapped in probe and waited on until done. It is then judged by its value or error, by the
 * requests the service logged and by the store's own state.
 */
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"
#include "support/TaskProbe.h"

#include <QTest>

// QTest::addColumn and QFETCH store cells by meta type, and the data tables of unbinding and
// pairing have columns of this type.
Q_DECLARE_METATYPE(std::optional<QString>)

// Binding codes, sharing and unbinding against the fake service, with the owner checks.
class TestStoreSharing : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ManagementHarness> harness;

    // A signed-in store that lists d1 (owned, selected) and d2 with the given role.
    Store *signedIn(const QString &secondRole = QStringLiteral("owner"))
    {
        // The account is filled before the sign-in, so the first list the store receives already
        // holds both devices.
        harness->account->devices = {FakeAccount::device("d1", "工作站"),
                                     FakeAccount::device("d2", "共享的电脑", true, true, secondRole)};
        Store *store = harness->makeStore();
        StoreHarness::unlockLocally(store, "d1");
        // A null return lets the caller's QVERIFY end the test; the QVERIFY macro cannot be used
        // here because it returns without a value. The size check matters because the owner checks
        // depend on the listed devices.
        if (!harness->signIn(store) || store->devices().size() != 2)
            return nullptr;
        // d2 is reported unlocked, so the store resumes its access without the PIN; let that
        // settle first (it reads the device list of "security").
        if (!QTest::qWaitFor([store] { return store->restoringAccess().isEmpty(); }, 5000))
            return nullptr;
        return store;
    }
    int requests(const QString &name) const { return int(harness->service->requests("/api/" + name).size()); }
    // Flattens rows to "name:role", so {"name":"小王","role":"view"} becomes "小王:view" and one
    // QCOMPARE covers people, roles and order. A missing key reads as empty text.
    static QStringList names(const QList<QJsonObject> &rows)
    {
        QStringList list;
        for (const QJsonObject &row : rows)
            list << row.value("name").toString() + ":" + row.value("role").toString();
        return list;
    }

private Q_SLOTS:
    // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot drop
    // the channel on a loaded machine.
    void initTestCase() { durations::setScale(1.0); }
    void init() { harness = std::make_unique<ManagementHarness>(); }
    void cleanup() { harness.reset(); }

    void onlyTheOwnerSharesOrUnbinds_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("device");
        QTest::newRow("view") << "view"
                              << "d2";
        QTest::newRow("control") << "control"
                                 << "d2";
        // Roles are matched exactly: "Owner" does not count as "owner", so this row is refused
        // like a viewer.
        QTest::newRow("owner in other case") << "Owner"
                                             << "d2";
        // Here d2 is owned, but the call names "gone", which is in no list. A device the store
        // does not know is refused with the same message as one owned by someone else.
        QTest::newRow("not listed") << "owner"
                                    << "gone";
    }
    void onlyTheOwnerSharesOrUnbinds()
    {
        QFETCH(QString, role);
        QFETCH(QString, device);
        Store *store = signedIn(role);
        QVERIFY(store);
        const auto sharing = probe(store->shares(device, "view", "小王"));
        QTRY_VERIFY(sharing->done);
        QCOMPARE(sharing->error, QString("只有设备所有者可以管理共享"));
        const auto unbinding = probe(store->revoke(device));
        QTRY_VERIFY(unbinding->done);
        QCOMPARE(unbinding->error, QString("只有设备所有者可以解绑"));
        // The refusals arrive without a reply from the service, so a request sent by mistake could
        // still be under way. Without this wait the two zero counts could pass just by being read
        // too early.
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(requests("shares"), 0);
        QCOMPARE(requests("revoke"), 0);
        // A refusal goes to the caller alone; the notice stays empty so that the same failure is
        // not shown twice.
        QCOMPARE(store->notice(), QString());
    }

    void theOwnerListsGrantsChangesAndWithdraws()
    {
        Store *store = signedIn();
        QVERIFY(store);
        // Runs one shares call and folds either outcome into a string list. A failure or a timeout
        // becomes a single "failed: ..." entry, so the QCOMPARE that follows prints the reason
        // instead of reading a value that is not there.
        const auto step = [&](const QString &role, const QString &name) {
            const auto result = probe(store->shares("d2", role, name));
            if (!QTest::qWaitFor([&] { return result->done; }, 5000) || result->failed())
                return QStringList{"failed: " + result->error};
            return names(*result->value);
        };
        QCOMPARE(step("list", ""), QStringList());
        QCOMPARE(step("view", "小王"), QStringList({"小王:view"}));
        // Read before the next step, while last() is still the "view" grant. The whole body is
        // compared, so an extra or renamed field fails too.
        const QJsonObject body = harness->service->requests("/api/shares").last().json();
        QCOMPARE(body, QJsonObject({{"id", "d2"}, {"name", "小王"}, {"role", "view"}}));
        QCOMPARE(harness->service->requests("/api/shares").last().method, QByteArray("POST"));
        QCOMPARE(step("control", "李雷"), QStringList({"小王:view", "李雷:control"}));
        // Granting to someone already listed replaces the old role instead of adding a second row.
        // 小王 goes from view to control and moves behind 李雷, and the comparison depends on that
        // order.
        QCOMPARE(step("control", "小王"), QStringList({"李雷:control", "小王:control"}));
        QCOMPARE(step("remove", "李雷"), QStringList({"小王:control"}));
        QCOMPARE(step("list", ""), QStringList({"小王:control"}));
    }

    void aFailedShareReachesTheCaller_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("server error")
            << 500 << QByteArray(R"({"error":"对方账号不存在"})") << "对方账号不存在";
        // The reply is a success, but its one row is a string instead of an object. The row is
        // dropped and the call still succeeds with an empty list, which the empty message stands
        // for.
        QTest::newRow("rows of the wrong kind") << 200 << QByteArray(R"({"shares":["小王"]})") << "";
    }
    void aFailedShareReachesTheCaller()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        harness->service->api("shares", FakeService::HttpReply::bytes(body, status, "application/json"));
        Store *store = signedIn();
        QVERIFY(store);
        // Set beforehand so that both overwriting and clearing the notice would be noticed.
        store->setNotice("之前的提示");
        const auto sharing = probe(store->shares("d1", "view", "不存在的人"));
        QTRY_VERIFY(sharing->done);
        QCOMPARE(sharing->error, message);
        // Only the row with an empty message is meant to succeed, so only there is the value read.
        if (message.isEmpty())
            QCOMPARE(sharing->value->size(), 0);
        QCOMPARE(store->notice(), QString("之前的提示"));
    }

    void unbinding_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<std::optional<QString>>("selected");
        // Unbinding the selected computer leaves nothing selected; the store does not move on to
        // d2.
        QTest::newRow("the selected computer") << "d1" << std::optional<QString>();
        QTest::newRow("another computer") << "d2" << std::optional<QString>("d1");
    }
    void unbinding()
    {
        QFETCH(QString, device);
        QFETCH(std::optional<QString>, selected);
        Store *store = signedIn();
        QVERIFY(store);
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        const auto unbinding = probe(store->revoke(device));
        QTRY_VERIFY(unbinding->done);
        QVERIFY(!unbinding->failed());
        QCOMPARE(harness->service->requests("/api/revoke").last().json(), QJsonObject({{"id", device}}));
        // Checked before any new device list is pushed, so the selection has to follow from the
        // successful reply itself.
        QCOMPARE(store->deviceID(), selected);
        // The list itself changes with the service's next device list.
        QCOMPARE(store->devices().size(), 2);
        // The push arrives asynchronously, hence the retrying comparison: the count drops from 2
        // to 1 only once the store has read the new list.
        harness->account->pushDevices();
        QTRY_COMPARE(store->devices().size(), 1);
    }

    void aFailedUnbindingKeepsTheSelection()
    {
        harness->service->api("revoke",
                              FakeService::HttpReply::json(QJsonObject{{"error", "暂时无法解绑"}}, 500));
        Store *store = signedIn();
        QVERIFY(store);
        const auto unbinding = probe(store->revoke("d1"));
        QTRY_VERIFY(unbinding->done);
        QCOMPARE(unbinding->error, QString("暂时无法解绑"));
        // d1 was the selected computer, so this shows that the selection is given up only after
        // the service has agreed.
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        QCOMPARE(store->notice(), QString());
    }

    void pairing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonValue>("code"); // Undefined: the reply has none
        // The optional separates two outcomes: no value means the request failed, while empty text
        // means it succeeded without a usable code.
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<QString>("notice");
        QTest::newRow("code") << 200 << QJsonValue("K7Q2-9XLM") << std::optional<QString>("K7Q2-9XLM") << "";
        QTest::newRow("no code") << 200 << QJsonValue(QJsonValue::Undefined) << std::optional<QString>("")
                                 << "";
        // A number is not turned into text: 1234 gives "" and not "1234".
        QTest::newRow("code not text") << 200 << QJsonValue(1234) << std::optional<QString>("") << "";
        QTest::newRow("failure") << 500 << QJsonValue(QJsonValue::Undefined) << std::optional<QString>()
                                 << "绑定码生成失败";
    }
    void pairing()
    {
        QFETCH(int, status);
        QFETCH(QJsonValue, code);
        QFETCH(std::optional<QString>, result);
        QFETCH(QString, notice);
        harness->management.pairCode = code;
        if (status != 200)
            harness->service->api(
                "pair", FakeService::HttpReply::json(QJsonObject{{"error", "绑定码生成失败"}}, status));
        Store *store = signedIn();
        QVERIFY(store);
        const auto pairing = probe(store->pair());
        QTRY_VERIFY(pairing->done);
        // Unlike shares and revoke, pair does not fail towards its caller. Even the 500 row
        // finishes normally, with an empty optional as its value and the service's message in the
        // notice.
        QVERIFY(!pairing->failed());
        QCOMPARE(*pairing->value, result);
        QCOMPARE(store->notice(), notice);
        const auto request = harness->service->requests("/api/pair").last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.json(), QJsonObject());
        // The raw bytes are compared as well, because a body that is missing altogether could also
        // read as an empty object.
        QCOMPARE(request.body, QByteArray("{}"));
    }
};

QTEST_MAIN(TestStoreSharing)
#include "tst_storesharing.moc"
