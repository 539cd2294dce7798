/*
 * Runs a KnowledgeStore against a scripted service and checks what each call leaves behind: the
 * store's lists, the record open for editing, the status line, and the requests and commands the
 * service recorded. A test usually loads the library, starts one operation, waits until the store
 * is no longer busy and then compares. The operations are asynchronous, so results may be read
 * only after that wait. HTTP requests carry the library itself, while commands such as scan,
 * export and sync go to a single computer. A fresh harness is built before every test row, so
 * revisions start from the same example each time.
 */
#include "knowledge/KnowledgeStore.h"
#include "model/Durations.h"
#include "model/Json.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/KnowledgeHarness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// The knowledge store against the fake service: loading the library, scanning, importing with
// its matching rule, publishing with the base revision, versions, selections and
// synchronisation, the one-operation-at-a-time rule, failures in the status line, a change
// that was made although the refresh after it failed, and a store deleted mid-operation.
class TestKnowledgeStore : public QObject
{
    Q_OBJECT

private:
    // Owns the fake service and its example data; the store pointer below is borrowed and is given
    // up together with it.
    std::unique_ptr<KnowledgeHarness> harness;
    Store *store = nullptr;

    // Each call makes a separate knowledge store on the same relay, with nothing loaded yet.
    std::unique_ptr<KnowledgeStore> library() { return std::make_unique<KnowledgeStore>(store->relay()); }
    // A store with the library loaded.
    std::unique_ptr<KnowledgeStore> loaded()
    {
        auto library = this->library();
        // The lambda captures the plain pointer because the unique_ptr is moved out to the caller
        // on return; the object itself stays where it is.
        library->perform([l = library.get()] { return l->refresh(); });
        // Returns null after five seconds instead of failing here: QVERIFY cannot be used in a
        // function that returns a value, so each caller checks the result.
        if (!QTest::qWaitFor([&] { return !library->busy(); }, 5000))
            return nullptr;
        return library;
    }
    static bool settle(KnowledgeStore *library)
    {
        // The condition is tested at once, so this works only if an operation is already busy when
        // the call that started it returns.
        return QTest::qWaitFor([&] { return !library->busy(); }, 5000);
    }
    QList<QJsonObject> bodies(const QString &name) const
    {
        QList<QJsonObject> found;
        // Reads the JSON bodies recorded for one path, in the order they came; a request made
        // before the records were cleared no longer counts.
        for (const auto &request : harness->service->requests("/api/" + name))
            found << request.json();
        return found;
    }
    QList<QJsonObject> commands(const QString &action) const
    {
        QList<QJsonObject> found;
        for (const auto &message : harness->service->messages(action)) {
            // Works on a copy and strips the envelope, so tests compare only the parameters: the
            // id differs on each run and the action is what was asked for.
            QJsonObject fields = message.json;
            fields.remove("id");
            fields.remove("action");
            found << fields;
        }
        return found;
    }
    void failList(int status, const QString &error)
    {
        // The error text in the body matters as much as the HTTP status, as it is what the status
        // line must show.
        harness->service->api("knowledge",
                              FakeService::HttpReply::json(QJsonObject{{"error", error}}, status));
    }
    static QJsonObject object(const char *json) { return QJsonDocument::fromJson(json).object(); }

private Q_SLOTS:
    void init()
    {
        // Nothing here tests a timer: real durations, so nothing expires on a loaded machine.
        durations::setScale(1.0);
        harness = std::make_unique<KnowledgeHarness>();
        harness->knowledge.fillExample();
        store = harness->readyStore();
        // A failed check in init makes Qt Test skip the test function, so the tests may use the
        // pointer without checking it again.
        QVERIFY(store);
    }
    void cleanup()
    {
        store = nullptr;
        harness.reset();
    }

    void refreshLoadsItemsAndDevicesKeepingEveryKey()
    {
        auto library = loaded();
        QVERIFY(library);
        QCOMPARE(library->items().size(), 2);
        // The owner key means nothing to these tests; it shows that fields beyond the usual ones
        // survive loading, which matters because publishing sends the whole record back.
        QCOMPARE(library->items().at(0).value("owner").toString(), QString("u-17"));
        QCOMPARE(library->devices().size(), 2);
        QCOMPARE(library->status(), QString());

        // A list holding something other than records reads as empty, not as a failure.
        harness->service->api("knowledge", FakeService::HttpReply::json(
                                               object(R"({"items":[{"id":"a"},7],"devices":{"id":"d1"}})")));
        library->perform([l = library.get()] { return l->refresh(); });
        QVERIFY(settle(library.get()));
        // A single number among the items empties the whole list, the good record included; the
        // previous two items must not linger either.
        QVERIFY(library->items().isEmpty());
        QVERIFY(library->devices().isEmpty());
        QCOMPARE(library->status(), QString());
    }

    void secondOperationIsDropped_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("refresh") << "refresh";
        QTest::newRow("scan") << "scan";
        QTest::newRow("import") << "import";
        QTest::newRow("publish") << "publish";
        QTest::newRow("history") << "history";
        QTest::newRow("save selection") << "selection";
        QTest::newRow("sync") << "sync";
    }
    void secondOperationIsDropped()
    {
        QFETCH(QString, second);
        auto library = loaded();
        QVERIFY(library);
        // Holding the answer keeps the sync running for as long as the test needs.
        harness->service->reply("knowledgeSync", FakeService::Reply::held());
        library->sync("d1");
        // Waits until the command has reached the service, since its id is read from there next.
        QTRY_COMPARE(commands("knowledgeSync").size(), 1);
        QVERIFY(library->busy());
        // Must be read before the records are cleared, or the held command could no longer be
        // answered.
        const QString heldId = harness->service->messages("knowledgeSync").at(0).id();
        harness->service->clearRecords();

        // The spies start after the sync has begun, so any signal they count comes from the second
        // call.
        QSignalSpy changes(library.get(), &KnowledgeStore::editingChanged);
        QSignalSpy statuses(library.get(), &KnowledgeStore::statusChanged);
        // The import, publish and history branches would normally replace the record open for
        // editing, which is why editingChanged is watched.
        const QJsonObject item = library->items().at(0);
        if (second == "refresh")
            library->perform([l = library.get()] { return l->refresh(); });
        else if (second == "scan")
            library->scan("d1");
        else if (second == "import")
            library->importSource(QJsonObject{{"key", "codex:skills/deploy"}}, "d1");
        else if (second == "publish")
            library->publish(item);
        else if (second == "history")
            library->history(item);
        else if (second == "selection")
            library->saveSelection(library->devices().at(0), {});
        else
            library->sync("d1");
        // Still busy from the held sync; the refused call must neither end that operation nor
        // report anything.
        QVERIFY(library->busy());
        QCOMPARE(changes.size(), 0);
        QCOMPARE(statuses.size(), 0);

        // Once the held command is answered, only its own refresh reaches the service.
        harness->service->sendResult(heldId);
        QVERIFY(settle(library.get()));
        // The text belongs to the sync, which shows that the second call left no message of its
        // own.
        QCOMPARE(library->status(), QString("同步请求完成，请核对各项结果"));
        // (The application store keeps its own traffic going meanwhile: only knowledge counts.)
        QStringList knowledgeTraffic;
        for (const auto &request : harness->service->requests())
            if (request.path.startsWith("/api/knowledge"))
                knowledgeTraffic << request.path;
        for (const auto &message : harness->service->messages())
            if (message.action().startsWith("knowledge"))
                knowledgeTraffic << message.action();
        // Exactly one list request, the refresh after the sync. A second call that was queued
        // rather than dropped would show up here as a further path or action.
        QCOMPARE(knowledgeTraffic, QStringList{"/api/knowledge"});
    }

    void scanReplacesSourcesAndCountsThem()
    {
        auto library = loaded();
        QVERIFY(library);
        library->scan("d1");
        QVERIFY(settle(library.get()));
        QCOMPARE(commands("knowledgeScan"), (QList<QJsonObject>{QJsonObject{{"deviceId", "d1"}}}));
        QCOMPARE(library->sources().size(), 2);
        QCOMPARE(library->status(), QString("发现 2 份可导入资料"));

        // Changes what the fake computer will report next, so the second scan must replace the two
        // sources and not add to them.
        harness->knowledge.sources.clear();
        library->scan("d1");
        QVERIFY(settle(library.get()));
        QVERIFY(library->sources().isEmpty());
        QCOMPARE(library->status(), QString("发现 0 份可导入资料"));

        // A computer that is not unlocked here is refused before anything is sent; the last
        // sources stay.
        harness->knowledge.sources.insert("d2", {QJsonObject{{"key", "x"}}});
        library->scan("d2");
        QVERIFY(settle(library.get()));
        QCOMPARE(library->status(), QString("请先输入这台电脑的 4 位 PIN 解锁"));
        // Still two commands after three scans: the refusal for "d2" was decided without asking
        // the service.
        QCOMPARE(commands("knowledgeScan").size(), 2);
    }

    void importMatchesKindAndName_data()
    {
        QTest::addColumn<QJsonObject>("exported");
        QTest::addColumn<QJsonObject>("expected"); // the keys "id" and "revision" of `editing`
        // "s-one" has the right name but the wrong kind, so the first full match is "s-two". Its
        // id and revision 5 replace the exported "x" and 9, and the later match "s-three" is
        // ignored.
        QTest::newRow("second of two matches")
            << object(R"({"kind":"skill","name":"deploy","id":"x","revision":9})")
            << object(R"({"id":"s-two","revision":5})");
        // The exported 9 is removed, not kept: it counts on another scale, and publishing would
        // send it as the base revision of "c-bare".
        QTest::newRow("match without a revision")
            << object(R"({"kind":"context","name":"team","revision":9})") << object(R"({"id":"c-bare"})");
        // Names are compared with case, so "Deploy" does not match "deploy" and the record keeps
        // its own keys.
        QTest::newRow("no match keeps the computer's keys")
            << object(R"({"kind":"skill","name":"Deploy","id":"local","revision":9})")
            << object(R"({"id":"local","revision":9})");
        // The kind 7 is not text and counts as missing, so it equals the missing kind of the
        // export. The revision is copied as it stands, here as the text "2".
        QTest::newRow("missing kind and name match an item without them")
            << object(R"({"id":"local"})") << object(R"({"id":"anon","revision":"2"})");
    }
    void importMatchesKindAndName()
    {
        QFETCH(QJsonObject, exported);
        QFETCH(QJsonObject, expected);
        harness->knowledge.items = {
            object(R"({"id":"s-one","kind":"context","name":"deploy","revision":1})"),
            object(R"({"id":"s-two","kind":"skill","name":"deploy","revision":5})"),
            object(R"({"id":"c-bare","kind":"context","name":"team"})"),
            object(R"({"id":"s-three","kind":"skill","name":"deploy","revision":8})"),
            object(R"({"id":"anon","kind":7,"revision":"2"})"),
        };
        harness->knowledge.exports.insert("k", exported);
        auto library = loaded();
        QVERIFY(library);
        // A leftover version makes it visible that a successful import clears the list.
        library->setVersions({QJsonObject{{"revision", 1}}});
        // Only the key of the source goes into the command; its title has no effect.
        library->importSource(QJsonObject{{"key", "k"}, {"title", "ignored"}}, "d1");
        QVERIFY(settle(library.get()));
        QCOMPARE(commands("knowledgeExport"),
                 (QList<QJsonObject>{QJsonObject{{"deviceId", "d1"}, {"sourceKey", "k"}}}));
        QVERIFY(library->editing());
        QJsonObject keys;
        // Only keys that exist are copied, so a removed revision differs from one that is present
        // with another value.
        for (const QString &key : {QString("id"), QString("revision")})
            if (library->editing()->contains(key))
                keys.insert(key, library->editing()->value(key));
        QCOMPARE(keys, expected);
        QVERIFY(library->versions().isEmpty());
        QCOMPARE(library->status(), QString("预览导入，尚未发布"));
    }

    void importWithoutAnItemFails_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        // In each row the command itself succeeds; what is missing is an object under "item".
        QTest::newRow("empty reply") << QJsonObject();
        QTest::newRow("item is text") << QJsonObject{{"item", "deploy"}};
        QTest::newRow("item is a list") << QJsonObject{{"item", QJsonArray{QJsonObject{}}}};
    }
    void importWithoutAnItemFails()
    {
        QFETCH(QJsonObject, reply);
        auto library = loaded();
        QVERIFY(library);
        const QJsonObject open = library->items().at(1);
        // The open record and its version list are set first so that the checks below can show
        // that a failed import leaves both alone.
        library->setEditing(open);
        library->setVersions({QJsonObject{{"revision", 1}}});
        harness->service->reply("knowledgeExport", FakeService::Reply::ok(reply));
        library->importSource(QJsonObject{{"key", "codex:skills/deploy"}}, "d1");
        QVERIFY(settle(library.get()));
        QCOMPARE(library->status(), QString("设备未返回资料"));
        // The comparison is between optionals, so it fails as well if the editor was closed.
        QCOMPARE(library->editing(), std::optional(open));
        QCOMPARE(library->versions().size(), 1);
    }

    void publishSendsTheRecordWithItsBaseRevision()
    {
        auto library = loaded();
        QVERIFY(library);
        QJsonObject record = library->items().at(0);
        // An extra key that must travel to the service with the record, though it plays no part in
        // choosing the base revision.
        record.insert("previewRevision", 2);
        record.insert("title", "deploy 部署");
        library->publish(record);
        QVERIFY(settle(library.get()));

        QJsonObject expected = record;
        // The example item stands at revision 3, and that, not the previewed 2, is what the save
        // is based on.
        expected.insert("baseRevision", 3);
        QCOMPARE(bodies("knowledge/save"), (QList<QJsonObject>{expected}));
        // The fake service raised 3 to 4, and the message shows the new number.
        QCOMPARE(library->status(), QString("已发布 deploy 部署 v4"));
        QCOMPARE(knowledgeRevision(*library->editing()), 4);
        QCOMPARE(knowledgeRevision(library->items().at(0)), 4); // refreshed
        // One list request from loading and one from the refresh after publishing.
        QCOMPARE(harness->service->requests("/api/knowledge").size(), 2);
    }
    static qint64 knowledgeRevision(const QJsonObject &record)
    {
        // A missing or unreadable revision gives -1, which no expected value here equals. The
        // function sits among the slots but takes a parameter, so Qt Test does not run it as a
        // test.
        return json::integer(record, "revision").value_or(-1);
    }

    void publishOutcomes_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QJsonObject>("reply"); // a scripted save reply; {} for the fake's own
        QTest::addColumn<bool>("listFails");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("editingReplaced");
        // Without a revision the base is 0, and the service creates the item at revision 1.
        QTest::newRow("new record has base revision 0")
            << object(R"({"kind":"context","title":"周报","name":"weekly","files":[]})") << QJsonObject()
            << false << "已发布 周报 v1" << true;
        // The message is built from the reply, not from the record sent: the title is left empty,
        // hence the two spaces, and the revision shows as 0.
        QTest::newRow("reply without title and revision")
            << object(R"({"kind":"context","title":"周报","name":"weekly"})") << object(R"({"id":"k9"})")
            << false << "已发布  v0" << true;
        // The library is at 3 while the record was opened at 2. The service refuses, and the
        // user's text stays in the editor.
        QTest::newRow("stale base revision refused")
            << object(R"({"id":"s-deploy","title":"deploy","name":"deploy","revision":2})") << QJsonObject()
            << false << "资料已有更新版本，请刷新后再发布" << false;
        // The save counts as done even though the list could not be read again: both facts go into
        // one message, and the editor takes the saved record.
        QTest::newRow("saved but the refresh failed")
            << object(R"({"id":"s-deploy","title":"deploy","name":"deploy","revision":3})") << QJsonObject()
            << true << "已发布 deploy v4；刷新失败：资料列表暂时无法读取" << true;
    }
    void publishOutcomes()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QJsonObject, reply);
        QFETCH(bool, listFails);
        QFETCH(QString, status);
        QFETCH(bool, editingReplaced);
        auto library = loaded();
        QVERIFY(library);
        const QList<QJsonObject> before = library->items();
        if (!reply.isEmpty())
            harness->service->api("knowledge/save", FakeService::HttpReply::json(reply));
        // Scripted only after loading, so the failure hits the refresh that follows the save.
        if (listFails)
            failList(503, "资料列表暂时无法读取");
        library->setEditing(record);
        library->publish(record);
        QVERIFY(settle(library.get()));
        // The default -1 tells a missing base revision from a real 0.
        QCOMPARE(bodies("knowledge/save").at(0).value("baseRevision").toInt(-1),
                 int(json::integer(record, "revision").value_or(0)));
        QCOMPARE(library->status(), status);
        // The record was opened just before publishing, so any difference means that the reply
        // replaced it.
        QCOMPARE(library->editing() != std::optional(record), editingReplaced);
        // A failed refresh must leave the old list in place rather than empty it.
        if (listFails)
            QCOMPARE(library->items(), before);
    }

    void publishRefusesFilesItCouldNotRead_data()
    {
        QTest::addColumn<QJsonObject>("record");
        // A readable file stands next to the bad entry: publishing just the readable part would
        // lose the other for everyone.
        QTest::newRow("a number among the files")
            << object(R"({"id":"s-deploy","title":"deploy","name":"deploy","revision":3,
                         "files":[{"path":"SKILL.md","data":""},7]})");
        QTest::newRow("files an object")
            << object(R"({"id":"s-deploy","title":"deploy","name":"deploy","revision":3,
                         "files":{"path":"SKILL.md"}})");
    }
    void publishRefusesFilesItCouldNotRead()
    {
        QFETCH(QJsonObject, record);
        auto library = loaded();
        QVERIFY(library);
        library->setEditing(record);
        library->publish(record);
        QVERIFY(settle(library.get()));
        QCOMPARE(library->status(), QString("部分文件无法读取，未发布新版本"));
        // The refusal happens before anything is sent, so the service never sees a partial record.
        QVERIFY(harness->service->requests("/api/knowledge/save").isEmpty());
        QCOMPARE(library->editing(), std::optional(record));
    }

    void historyLoadsVersionsThenOpensTheItem()
    {
        auto library = loaded();
        QVERIFY(library);
        const QJsonObject deploy = library->items().at(0);
        // Another item is open first, so opening "deploy" is a real change.
        library->setEditing(library->items().at(1));
        QSignalSpy order(library.get(), &KnowledgeStore::versionsChanged);
        int versionsBeforeEditing = -1;
        // Notes how many times the versions had changed at the moment the editor changed; 1 means
        // that they came first, so whoever reacts to the editor already finds the right versions.
        const auto watch = connect(library.get(), &KnowledgeStore::editingChanged, this,
                                   [&] { versionsBeforeEditing = int(order.size()); });
        library->history(deploy);
        QVERIFY(settle(library.get()));
        // Without this, the later history call could overwrite the number noted here.
        disconnect(watch);
        QCOMPARE(versionsBeforeEditing, 1);
        QCOMPARE(bodies("knowledge/versions"), (QList<QJsonObject>{QJsonObject{{"id", "s-deploy"}}}));
        QCOMPARE(library->versions().size(), 2);
        QCOMPARE(library->editing(), std::optional(deploy));

        // A record never saved asks for the empty id; a failure leaves the status text, which
        // a later successful refresh keeps.
        failList(500, "服务暂时不可用");
        library->perform([l = library.get()] { return l->refresh(); });
        QVERIFY(settle(library.get()));
        QCOMPARE(library->status(), QString("服务暂时不可用"));
        harness->service->api("knowledge", FakeService::HttpReply::json(QJsonObject{}));
        // A record without an id, as it looks before its first save.
        library->history(QJsonObject{{"title", "新"}});
        QVERIFY(settle(library.get()));
        QCOMPARE(bodies("knowledge/versions").last(), (QJsonObject{{"id", ""}}));
        library->perform([l = library.get()] { return l->refresh(); });
        QVERIFY(settle(library.get()));
        // Neither the successful history call nor the refresh after it wipes the message. Only a
        // new message replaces it, so an error is not lost to a refresh in the background.
        QCOMPARE(library->status(), QString("服务暂时不可用"));
    }

    void selectionAndSyncRefreshAfterwards()
    {
        auto library = loaded();
        QVERIFY(library);
        const QList<QJsonObject> selection{object(R"({"id":"c-team","providers":["claude"]})")};
        library->saveSelection(library->devices().at(0), selection);
        QVERIFY(settle(library.get()));
        // The device id goes out as "device", and the revision 2 of the loaded record goes out as
        // the base of the change.
        QCOMPARE(
            bodies("knowledge/device"),
            (QList<QJsonObject>{object(
                R"({"device":"d1","baseRevision":2,"selection":[{"id":"c-team","providers":["claude"]}]})")}));
        QCOMPARE(library->status(), QString("同步选择已保存，在线电脑将在一分钟内拉取"));
        // The service counted up to 3, and the automatic refresh brought that number in.
        QCOMPARE(knowledgeRevision(library->devices().at(0)), 3);

        // A second save from the same (now stale) record is refused by the service.
        library->saveSelection(QJsonObject{{"id", "d1"}, {"revision", 2}}, {});
        QVERIFY(settle(library.get()));
        // The base revision 2 no longer equals the service's 3, so the selection saved before is
        // not overwritten by the empty one.
        QCOMPARE(library->status(), QString("同步选择已在别处修改，请刷新后再保存"));

        library->sync("d1");
        QVERIFY(settle(library.get()));
        QCOMPARE(commands("knowledgeSync"), (QList<QJsonObject>{QJsonObject{{"deviceId", "d1"}}}));
        QCOMPARE(library->status(), QString("同步请求完成，请核对各项结果"));
        const QJsonObject report = json::object(library->devices().at(0), "status");
        // The report now carries the device's own revision 3, which could only arrive through the
        // refresh after the sync.
        QCOMPARE(knowledgeRevision(report), 3);
        QCOMPARE(json::rows(report, "results").size(), 1);

        // The request went through but the refresh failed: both are told.
        failList(500, "服务暂时不可用");
        library->sync("d1");
        QVERIFY(settle(library.get()));
        // The same joined message as for publishing: first the outcome of the request, then the
        // reason the refresh failed.
        QCOMPARE(library->status(), QString("同步请求完成，请核对各项结果；刷新失败：服务暂时不可用"));
        // A computer that is not unlocked here is refused without a command.
        library->sync("d2");
        QVERIFY(settle(library.get()));
        QCOMPARE(library->status(), QString("请先输入这台电脑的 4 位 PIN 解锁"));
        // Two commands for three calls; the one for "d2" was stopped in the store.
        QCOMPARE(commands("knowledgeSync").size(), 2);
    }

    void deletedStoreDropsTheReply()
    {
        auto library = loaded();
        QVERIFY(library);
        library->publish(library->items().at(0));
        // Destroyed while the save is still on its way, with no wait in between.
        library.reset();
        // The save still completes on the service; its reply finds no store and starts no
        // refresh. A later store's own refresh is the only other list request.
        QTRY_COMPARE(knowledgeRevision(harness->knowledge.items.at(0)), 4);
        // This store completes a full load, which leaves time for the late reply to arrive and do
        // harm if it could.
        QVERIFY(loaded());
        // One request from each of the two loads. A refresh started by the late reply would make
        // it three.
        QCOMPARE(harness->service->requests("/api/knowledge").size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestKnowledgeStore)
#include "tst_knowledgestore.moc"
