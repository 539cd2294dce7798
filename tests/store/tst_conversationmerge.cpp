/*
 * Exercises the merging of conversation payloads on two levels: mergedState works on plain JSON,
 * and apply builds a Snapshot from the merged JSON and the snapshot before it. A full state stands
 * alone, while a delta must name the revision it was made from, then removes turns, upserts others
 * and lists the final order. The payload's sync is kept in the state as _sync, and its revision is
 * what the next delta has to match. Payloads that break these rules throw RelayError. The later
 * tests check that a snapshot derived step by step equals one built from scratch while it reuses
 * unchanged blocks.
 */
#include "model/RelayError.h"
#include "model/Snapshot.h"
#include "store/ConversationMerge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// Full states and revision deltas against a current state, including every refusal.
class TestConversationMerge : public QObject
{
    Q_OBJECT

private:
    // A malformed literal aborts the run through qFatal, because an empty object in its place
    // could make a refusal test pass for the wrong reason.
    static QJsonObject parse(const QByteArray &text)
    {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
        if (error.error != QJsonParseError::NoError)
            qFatal("bad test JSON: %s", text.constData());
        return object;
    }
    // Keeps the array order, so one comparison checks both which turns are present and where. A
    // turn without a text id shows up as an empty string.
    static QStringList turnIds(const QJsonObject &state)
    {
        QStringList ids;
        for (const QJsonValue &turn : state.value("turns").toArray())
            ids << turn.toObject().value("id").toString();
        return ids;
    }
    // Two turns at revision "r1".
    static QJsonObject current()
    {
        // Turn a has one item and b has none, and the title is there so that a test can see it
        // disappear.
        return parse(
            R"({"title":"旧","status":"idle","turns":[{"id":"a","items":[{"type":"userMessage","text":"一"}]},
                         {"id":"b","items":[]}],"_sync":{"revision":"r1","cursor":"c1","hasMore":true}})");
    }

private Q_SLOTS:
    void fullStateReplacesWhateverExists_data()
    {
        QTest::addColumn<bool>("withCurrent");
        QTest::newRow("no current") << false;
        // The payload carries r9 and the current state r1. A full state names no base, so the
        // difference is no reason to refuse it.
        QTest::newRow("other revision") << true;
    }
    void fullStateReplacesWhateverExists()
    {
        QFETCH(bool, withCurrent);
        const QJsonObject payload = parse(
            R"({"type":"state","state":{"status":"active","turns":[{"id":"x"}]},"sync":{"revision":"r9"}})");
        const QJsonObject state = ConversationMerge::mergedState(
            payload, withCurrent ? std::optional<QJsonObject>(current()) : std::nullopt);
        QCOMPARE(turnIds(state), QStringList{"x"});
        QCOMPARE(state.value("status").toString(), QString("active"));
        // The payload calls this object sync; the merged state holds it as _sync.
        QCOMPARE(state.value("_sync").toObject().value("revision").toString(), QString("r9"));
    }

    void deltaAppendsUpsertsAndDrops()
    {
        // Starting from a and b, b is removed, c is added and a is replaced, and turnOrder then
        // gives a, c. The turns inside state play no part in a delta, so "ignored" must not
        // appear.
        const QJsonObject payload = parse(R"({"type":"stateDelta","baseRevision":"r1",
            "state":{"status":"active","turns":[{"id":"ignored"}]},
            "upsertTurns":[{"id":"c","items":[{"type":"agentMessage","text":"新"}]},{"id":"a","items":[]}],
            "removedTurnIds":["b"],"turnOrder":["a","c"],"sync":{"revision":"r2"}})");
        const QJsonObject state = ConversationMerge::mergedState(payload, current());
        QCOMPARE(turnIds(state), (QStringList{"a", "c"}));
        // Turn a had one item before. An upsert replaces the whole turn and does not merge its
        // items, so an empty list clears them.
        QVERIFY(state.value("turns").toArray().at(0).toObject().value("items").toArray().isEmpty());
        // Thread-level keys come from the delta's state, never from the previous one.
        QCOMPARE(state.value("status").toString(), QString("active"));
        QVERIFY(!state.contains("title"));
        QCOMPARE(state.value("_sync").toObject().value("revision").toString(), QString("r2"));
    }

    void deltaOmittingATurnDropsIt()
    {
        // Turn a is not in removedTurnIds; being left out of turnOrder is enough to drop it.
        const QJsonObject payload = parse(
            R"({"type":"stateDelta","baseRevision":"r1","state":{},"turnOrder":["b"],"sync":{"revision":"r2"}})");
        QCOMPARE(turnIds(ConversationMerge::mergedState(payload, current())), QStringList{"b"});
    }

    void deltaWithoutSyncLeavesNoRevision()
    {
        const QJsonObject payload =
            parse(R"({"type":"stateDelta","baseRevision":"r1","state":{},"turnOrder":["a","b"]})");
        const QJsonObject state = ConversationMerge::mergedState(payload, current());
        // The old _sync is not carried over. If it were, the state would still claim r1 after its
        // content had moved on, and the next delta based on r1 would be accepted by mistake.
        QVERIFY(!state.contains("_sync"));
        const QJsonObject next =
            parse(R"({"type":"stateDelta","baseRevision":"r1","state":{},"turnOrder":[]})");
        QVERIFY_THROWS_EXCEPTION(RelayError, ConversationMerge::mergedState(next, state));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("currentState"); // empty: no current snapshot
        QTest::addColumn<QString>("message");
        // Serialized because the column holds bytes, which lets an empty value stand for no
        // current state at all.
        const QByteArray cur = QJsonDocument(current()).toJson(QJsonDocument::Compact);
        QTest::newRow("state missing") << QByteArray(R"({"type":"state"})") << cur << "会话数据无效";
        // Even without a type the payload is refused for its state, with the same message as a
        // full state that has none.
        QTest::newRow("state is a list") << QByteArray(R"({"state":[]})") << QByteArray() << "会话数据无效";
        QTest::newRow("delta without current")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{},"turnOrder":[]})")
            << QByteArray() << "会话版本已变化，正在重新同步";
        QTest::newRow("current without sync")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{},"turnOrder":[]})")
            << QByteArray(R"({"turns":[]})") << "会话版本已变化，正在重新同步";
        // An empty base does not stand for "any revision".
        QTest::newRow("empty base")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"","state":{},"turnOrder":[]})") << cur
            << "会话版本已变化，正在重新同步";
        QTest::newRow("other base")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r0","state":{},"turnOrder":[]})") << cur
            << "会话版本已变化，正在重新同步";
        // The number 1 and the text "1" do not match, since a revision has to be text.
        QTest::newRow("numeric revision")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"1","state":{},"turnOrder":[]})")
            << QByteArray(R"({"turns":[],"_sync":{"revision":1}})") << "会话版本已变化，正在重新同步";
        // The order is valid here, so the repeated c alone causes the refusal; there would be no
        // telling which of the two turns to keep.
        QTest::newRow("repeated upsert id")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{},
                "upsertTurns":[{"id":"c"},{"id":"c"}],"turnOrder":["a","b","c"]})")
            << cur << "会话增量标识无效";
        // The empty order would drop this turn anyway, but current turns need an id before any
        // delta is merged.
        QTest::newRow("current turn without id")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{},"turnOrder":[]})")
            << QByteArray(R"({"turns":[{"items":[]}],"_sync":{"revision":"r1"}})") << "会话增量标识无效";
        QTest::newRow("upsert not an object")
            << QByteArray(
                   R"({"type":"stateDelta","baseRevision":"r1","state":{},"upsertTurns":["c"],"turnOrder":[]})")
            << cur << "会话增量标识无效";
        // A missing order is not an empty one. An empty list is accepted and drops all turns, as
        // the "empty" row of the snapshot test shows.
        QTest::newRow("order missing")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{}})") << cur
            << "会话增量不完整";
        // Turn b exists in the current state but is removed first, so the order names a turn that
        // is no longer there.
        QTest::newRow("order names removed id")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{},"removedTurnIds":["b"],
                "turnOrder":["a","b"]})")
            << cur << "会话增量不完整";
        QTest::newRow("order repeats id")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{},"turnOrder":["a","a"]})")
            << cur << "会话增量不完整";
        QTest::newRow("order holds a number")
            << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{},"turnOrder":["a",1]})")
            << cur << "会话增量不完整";
    }
    void refusals()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, currentState);
        QFETCH(QString, message);
        const std::optional<QJsonObject> cur =
            currentState.isEmpty() ? std::nullopt : std::optional<QJsonObject>(parse(currentState));
        // A try block instead of the throwing macro, because the message has to be compared too:
        // it tells a changed revision from a broken delta.
        try {
            ConversationMerge::mergedState(parse(payload), cur);
            QFAIL("payload was accepted");
        } catch (const RelayError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void removedAndUpsertedIdIsPresent()
    {
        // Removal comes before upserting. The other way round, the new a would be deleted again
        // and turnOrder would name a missing turn, which is refused.
        const QJsonObject payload = parse(R"({"type":"stateDelta","baseRevision":"r1","state":{},
            "removedTurnIds":["a"],"upsertTurns":[{"id":"a","items":[{"text":"换"}]}],"turnOrder":["b","a"]})");
        const QJsonObject state = ConversationMerge::mergedState(payload, current());
        QCOMPARE(turnIds(state), (QStringList{"b", "a"}));
        QCOMPARE(state.value("turns").toArray().at(1).toObject().value("items").toArray().size(), 1);
    }

    // A delta derives only the turns it upserts; the result must equal a snapshot built from
    // the merged state from scratch: the same items, blocks and estimated cost.
    void deltaSnapshotEqualsAFreshOne_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("append") << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{"status":"active"},
            "upsertTurns":[{"id":"c","items":[{"type":"commandExecution","text":"ls"},{"id":"q","type":"agentMessage",
            "questions":[{"id":"1","title":"继续？","answered":true}]}]}],"turnOrder":["a","b","c"],"sync":{"revision":"r2"}})");
        QTest::newRow("replace and reorder") << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{},
            "upsertTurns":[{"id":"a","items":[{"type":"reasoning","text":"想"},{"type":"sleep"}]}],
            "removedTurnIds":["b"],"turnOrder":["a"],"sync":{"revision":"r2","cursor":"c0"}})");
        // Drops both turns and brings no sync, so the merged state has no revision and the
        // follow-up delta below is skipped.
        QTest::newRow("empty") << QByteArray(R"({"type":"stateDelta","baseRevision":"r1","state":{"title":"新"},
            "turnOrder":[]})");
    }
    void deltaSnapshotEqualsAFreshOne()
    {
        QFETCH(QByteArray, payload);
        const Snapshot base(current());
        const Snapshot merged = ConversationMerge::apply(parse(payload), &base);
        // Built from the merged state alone, with no earlier snapshot to reuse, so it serves as
        // the reference for the derived one.
        const Snapshot fresh(merged.state());
        QCOMPARE(merged.items, fresh.items);
        QCOMPARE(merged.blocks, fresh.blocks);
        QCOMPARE(merged.memoryCost, fresh.memoryCost);
        // The cost is that of the raw state plus that of the derived items. Checking the sum as
        // well catches an error that both ways of building a snapshot share.
        QCOMPARE(merged.memoryCost,
                 Snapshot::estimatedCost(merged.raw) + Snapshot::derivedCost(merged.items));
        QVERIFY(merged.changeID != base.changeID);
        // And the next delta merges on top of the derived one.
        const QString revision = merged.raw.value("_sync").toObject().value("revision").toString();
        if (!revision.isEmpty()) {
            QJsonObject next = parse(R"({"type":"stateDelta","state":{},"upsertTurns":[{"id":"z"}],"sync":{"revision":"r3"}})");
            // The base is taken from the merged result, since a delta still based on r1 would be
            // refused.
            next.insert("baseRevision", revision);
            QJsonArray order;
            // The order has to repeat the turns already there, or they would be dropped. After the
            // "append" row it becomes a, b, c, z.
            for (const QString &id : turnIds(merged.raw))
                order.append(id);
            order.append("z");
            next.insert("turnOrder", order);
            const Snapshot third = ConversationMerge::apply(next, &merged);
            QCOMPARE(turnIds(third.raw).last(), QString("z"));
            QCOMPARE(third.memoryCost,
                     Snapshot::estimatedCost(third.raw) + Snapshot::derivedCost(third.items));
        }
    }

    // The blocks of the turns a delta leaves alone are the current snapshot's own (the same item
    // lists), except a run of tools the delta's first item goes on with; the blocks as a whole
    // are those of a fresh snapshot.
    void deltaKeepsTheBlocksOfUnchangedTurns_data()
    {
        QTest::addColumn<QByteArray>("turns");
        QTest::addColumn<QByteArray>("upsert");
        // The number of leading blocks that must still be the current snapshot's own.
        QTest::addColumn<int>("kept");
        // Gives three blocks: the user message of a, then the agent message and the tool run of b.
        const QByteArray talk = R"([{"id":"a","items":[{"id":"1","type":"userMessage","text":"一"}]},
            {"id":"b","items":[{"id":"2","type":"agentMessage","text":"二"},{"id":"3","type":"commandExecution","text":"ls"}]}])";
        QTest::newRow("new turn after tools")
            << talk << QByteArray(R"({"id":"c","items":[{"id":"4","type":"userMessage","text":"三"}]})") << 3;
        // The file change joins the command before it in one run of tools, across the turn border.
        // That third block is rebuilt, so only the first two are kept.
        QTest::newRow("tools go on")
            << talk << QByteArray(R"({"id":"c","items":[{"id":"4","type":"fileChange","text":"改"}]})") << 2;
        // Both blocks of b go, even the one for item 2, because the turn is replaced as a whole;
        // only the block of a is kept.
        QTest::newRow("last turn grows")
            << talk << QByteArray(R"({"id":"b","items":[{"id":"2","type":"agentMessage","text":"二二"}]})")
            << 1;
        // Nothing is kept, although b is unchanged: reuse covers only the blocks before the first
        // changed turn.
        QTest::newRow("first turn changes")
            << talk << QByteArray(R"({"id":"a","items":[{"id":"1","type":"userMessage","text":"改"}]})") << 0;
    }
    void deltaKeepsTheBlocksOfUnchangedTurns()
    {
        QFETCH(QByteArray, turns);
        QFETCH(QByteArray, upsert);
        QFETCH(int, kept);
        QJsonObject state{{"status", "active"},
                          {"turns", QJsonDocument::fromJson(turns).array()},
                          {"_sync", QJsonObject{{"revision", "r1"}}}};
        const Snapshot base(state);
        const QJsonObject turn = parse(upsert);
        QJsonArray order{"a", "b"};
        // A new turn c goes last, while a replaced a or b keeps its place and must not be listed
        // twice.
        if (!order.contains(turn.value("id")))
            order.append(turn.value("id"));
        const QJsonObject payload{{"type", "stateDelta"},
                                  {"baseRevision", "r1"},
                                  {"state", QJsonObject{}},
                                  {"upsertTurns", QJsonArray{turn}},
                                  {"turnOrder", order}};
        const Snapshot merged = ConversationMerge::apply(payload, &base);
        QCOMPARE(merged.blocks, Snapshot(merged.state()).blocks);
        // Compares addresses, not contents: implicitly shared lists have the same constData
        // pointer only while they share one buffer, so a rebuilt block with equal items counts as
        // not kept. The loop ends at the shorter list, which leaves out a block the delta adds.
        for (int i = 0; i < merged.blocks.size() && i < base.blocks.size(); ++i)
            QCOMPARE(merged.blocks[i].items.constData() == base.blocks[i].items.constData(), i < kept);
    }
};

// Snapshots and merging are tested without a GUI application, so the tests can run where there is
// no display.
QTEST_GUILESS_MAIN(TestConversationMerge)
#include "tst_conversationmerge.moc"
