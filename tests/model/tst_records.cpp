/*
 * Checks how the client's records are built from the relay's JSON and what they derive from it:
 * devices, conversations, activity rows, chat items, transcript blocks, snapshots and image
 * attachments. Most tests parse a literal document, construct the record and compare its fields.
 * Snapshot gets the closest look: it splits turns into items, groups those into blocks, answers
 * whether a turn can be stopped or a message sent, estimates its own memory and can return the
 * original object. The two heap tests compare liveHeap::bytes() before and after building a
 * snapshot, so what is allocated or released between those readings matters. Attachment tests
 * write real files into temporary directories.
 */
#include "model/ActivityRow.h"
#include "model/Attachment.h"
#include "model/ChatItem.h"
#include "model/Conversation.h"
#include "model/Device.h"
#include "model/RelayError.h"
#include "model/Snapshot.h"
#include "support/LiveHeap.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

namespace {

// Malformed test JSON aborts the run through qFatal, so a typo in a row cannot pass as an empty
// record. A valid root that is not an object still gives an empty object.
QJsonObject parse(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", text.constData());
    return document.object();
}

// The type is inserted last and therefore replaces a "type" key already in extra.
QJsonObject item(const QString &type, const QJsonObject &extra = {})
{
    QJsonObject object = extra;
    object.insert("type", type);
    return object;
}

// Gives each item its list position as id ("0", "1", ...), which lets grouping() show by ids alone
// that no item was lost, repeated or moved.
QList<ChatItem> items(const QList<QJsonObject> &objects)
{
    QList<ChatItem> list;
    for (qsizetype i = 0; i < objects.size(); ++i)
        list.append(ChatItem(objects[i], QString::number(i)));
    return list;
}

// 32 hex digits in groups of 8, 4, 4, 4 and 12 plus 4 hyphens make 36 characters. The last two
// letters are capitals, so the accepted delegation row covers both cases of hex digit.
QString thirtySix()
{
    return QStringLiteral("0123abcd-4567-89ab-cdef-0123456789AB");
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. QFETCH finds a column by the variable's
// name and checks its type, so both must match the addColumn call.
class TestRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void device()
    {
        const Device full(parse(R"({"id":"d1","name":"书房","role":"owner","online":true,"pinConfigured":true,
                                   "pinUnlocked":true,"pinResumeAvailable":true,"extra":1})"));
        QCOMPARE(full.id, "d1");
        QCOMPARE(full.name, "书房");
        QCOMPARE(full.role, "owner");
        QVERIFY(full.online && full.pinConfigured && full.pinUnlocked && full.pinResumeAvailable);

        // Values of the wrong type are dropped, not converted: the number 7 does not become the id
        // "7", and neither "true" nor 1 switches a flag on.
        const Device mistyped(parse(R"({"id":7,"online":"true","pinUnlocked":1,"name":null})"));
        QCOMPARE(mistyped.id, QString());
        QCOMPARE(mistyped.name, QString());
        QVERIFY(!mistyped.online);
        QVERIFY(!mistyped.pinUnlocked);
    }

    void conversation()
    {
        // An empty title and a missing one both get the same placeholder, while a missing project
        // stays an empty string.
        const Conversation empty(parse(R"({"id":"t1","title":"","status":"active"})"));
        QCOMPARE(empty.title, "未命名会话");
        QCOMPARE(empty.project, QString());
        QCOMPARE(empty.status, ThreadStatus::Active);
        QCOMPARE(Conversation(parse(R"({"id":"t1"})")).title, "未命名会话");

        const Conversation full(parse(R"({"id":"t2","title":"修复登录","projectName":"orvane",
                                         "hasUnreadTurn":true,"is_pinned":true,"updated_at":5})"));
        QCOMPARE(full.title, "修复登录");
        QCOMPARE(full.project, "orvane");
        QVERIFY(full.unread());
        QVERIFY(full.pinned());
        // The raw object keeps keys such as updated_at, with their original type.
        QCOMPARE(full.raw.value("updated_at").toInt(), 5);
        QVERIFY(!Conversation(parse(R"({"hasUnreadTurn":"yes","is_pinned":1})")).unread());
    }

    // The service's words for a run state and an item's type become the client's kinds once,
    // here; an unknown word never reads as a known one.
    void wireWords_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("tool");
        QTest::addColumn<QString>("title");
        // toolTitle() answers for messages too, with the same general title that unknown types
        // get, so a title alone does not tell whether an item is a tool.
        QTest::newRow("user") << QByteArray(R"({"type":"userMessage","text":"你好"})") << int(ItemKind::UserMessage) << false << "执行记录";
        QTest::newRow("agent") << QByteArray(R"({"type":"agentMessage"})") << int(ItemKind::AgentMessage) << false << "执行记录";
        QTest::newRow("command") << QByteArray(R"({"type":"commandExecution"})") << int(ItemKind::CommandExecution) << true << "运行命令";
        QTest::newRow("file change") << QByteArray(R"({"type":"fileChange"})") << int(ItemKind::FileChange) << true << "文件变更";
        QTest::newRow("tool output") << QByteArray(R"({"type":"functionCallOutput"})") << int(ItemKind::FunctionCallOutput) << true << "工具结果";
        QTest::newRow("sleep") << QByteArray(R"({"type":"sleep"})") << int(ItemKind::Sleep) << true << "等待";
        QTest::newRow("reasoning") << QByteArray(R"({"type":"reasoning"})") << int(ItemKind::Reasoning) << true << "思考过程";
        // An unknown type counts as a tool, so new kinds of work from the service fold in with the
        // other tool entries and do not appear as messages.
        QTest::newRow("unknown type") << QByteArray(R"({"type":"webSearch"})") << int(ItemKind::Other) << true << "执行记录";
        // Matching is exact: "UserMessage" is not "userMessage" and falls to Other.
        QTest::newRow("case matters") << QByteArray(R"({"type":"UserMessage"})") << int(ItemKind::Other) << true << "执行记录";
        QTest::newRow("not text") << QByteArray(R"({"type":7})") << int(ItemKind::Other) << true << "执行记录";
    }
    void wireWords()
    {
        // This local hides the item() helper above for the rest of the slot.
        QFETCH(QByteArray, item);
        QFETCH(int, kind);
        QFETCH(bool, tool);
        QFETCH(QString, title);
        const ChatItem read(parse(item), QStringLiteral("c"));
        QCOMPARE(int(read.kind), kind);
        QCOMPARE(read.isTool(), tool);
        QCOMPARE(read.toolTitle(), title);
    }
    void threadStatuses()
    {
        QCOMPARE(threadStatusOf(parse(R"({"status":"active"})")), ThreadStatus::Active);
        QCOMPARE(threadStatusOf(parse(R"({"status":"idle"})")), ThreadStatus::Idle);
        // A different case, an empty text, a number and a missing key must all give Unknown, and
        // by each of three routes: the free function, Conversation and Snapshot.
        for (const QByteArray &other : {QByteArray(R"({"status":"Active"})"), QByteArray(R"({"status":""})"),
                                        QByteArray(R"({"status":1})"), QByteArray("{}")}) {
            QCOMPARE(threadStatusOf(parse(other)), ThreadStatus::Unknown);
            QCOMPARE(Conversation(parse(other)).status, ThreadStatus::Unknown);
            QCOMPARE(Snapshot(parse(other)).status(), ThreadStatus::Unknown);
        }
        QCOMPARE(Snapshot(parse(R"({"status":"active"})")).status(), ThreadStatus::Active);
    }

    void agentAndManagement_data()
    {
        QTest::addColumn<QByteArray>("thread");
        QTest::addColumn<Agent>("agent");
        QTest::addColumn<bool>("canManage");
        // The agent follows from the thread id. Codex threads can be managed with no flag set, and
        // the desktop flag does not take that away; Claude threads need controllable to be true
        // and desktop not to be.
        QTest::newRow("codex, no flags") << QByteArray(R"({"id":"019a-77"})") << Agent::Codex << true;
        QTest::newRow("codex, desktop") << QByteArray(R"({"id":"x","desktop":true})") << Agent::Codex << true;
        QTest::newRow("claude, no flags") << QByteArray(R"({"id":"claude:abc"})") << Agent::Claude << false;
        QTest::newRow("claude, controllable")
            << QByteArray(R"({"id":"claude:abc","controllable":true})") << Agent::Claude << true;
        QTest::newRow("claude, controllable desktop")
            << QByteArray(R"({"id":"claude:abc","controllable":true,"desktop":true})") << Agent::Claude
            << false;
        // The prefix counts only at the very start and in lower case, so "xclaude:abc" and
        // "Claude:abc" are Codex threads, manageable without flags.
        QTest::newRow("prefix not at start") << QByteArray(R"({"id":"xclaude:abc"})") << Agent::Codex << true;
        QTest::newRow("capitalised prefix") << QByteArray(R"({"id":"Claude:abc"})") << Agent::Codex << true;
    }
    void agentAndManagement()
    {
        QFETCH(QByteArray, thread);
        QFETCH(Agent, agent);
        QFETCH(bool, canManage);
        const Conversation conversation(parse(thread));
        QCOMPARE(conversation.agent(), agent);
        // agentOfThread() works from the id alone and must agree with the conversation's own
        // answer.
        QCOMPARE(agentOfThread(conversation.id), agent);
        QCOMPARE(conversation.canManage(), canManage);
    }

    void activityRowIds()
    {
        const Conversation thread(parse(R"({"id":"t1"})"));
        // The same thread id on two devices must give two different row ids. The device id comes
        // first, joined by a bar, and the third value given to the row plays no part: "mac-a|t1".
        const ActivityRow first{Device(parse(R"({"id":"mac-a"})")), thread, 0};
        const ActivityRow second{Device(parse(R"({"id":"mac-b"})")), thread, 1};
        QCOMPARE(first.id(), "mac-a|t1");
        QVERIFY(first.id() != second.id());
    }

    void snapshotItemIds_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("no turns") << QByteArray(R"({"status":"idle"})") << QStringList();
        // An item's id is the turn part, a colon and the item part. With no ids sent, both parts
        // are zero-based positions, so the second item of the first turn is "0:1".
        QTest::newRow("positions") << QByteArray(R"({"turns":[{"items":[{},{}]},{"items":[{},{}]}]})")
                                   << QStringList{"0:0", "0:1", "1:0", "1:1"};
        // A usable id replaces the position; an empty or non-text one falls back to it. Item 0 has
        // "a" and gives T:a, item 1 has an empty id and gives T:1, item 2 has the number 3 as id
        // and gives T:2.
        QTest::newRow("ids win") << QByteArray(
                                        R"({"turns":[{"id":"T","items":[{"id":"a"},{"id":""},{"id":3}]}]})")
                                 << QStringList{"T:a", "T:1", "T:2"};
        // Turns without items add nothing but still count as positions: A is 0, B is 1, so the
        // turn with the empty id is number 2 and its item becomes 2:x.
        QTest::newRow("empty turn id at 2")
            << QByteArray(R"({"turns":[{"id":"A","items":[]},{"id":"B"},{"id":"","items":[{"id":"x"}]}]})")
            << QStringList{"2:x"};
        // One turn that is not an object discards the whole turn list, including the good turn
        // before it.
        QTest::newRow("non-object turn") << QByteArray(R"({"turns":[{"items":[{}]},"x"]})") << QStringList();
        // A bad item discards just its own turn's items. The next turn keeps its position, hence
        // 1:0 and not 0:0.
        QTest::newRow("non-object item")
            << QByteArray(R"({"turns":[{"items":[{},1]},{"items":[{}]}]})") << QStringList{"1:0"};
    }
    void snapshotItemIds()
    {
        QFETCH(QByteArray, state);
        QFETCH(QStringList, ids);
        const Snapshot snapshot(parse(state));
        QStringList actual;
        for (const ChatItem &chatItem : snapshot.items)
            actual.append(chatItem.id);
        QCOMPARE(actual, ids);
        // The cost has two parts: the JSON the snapshot still keeps, and the items derived from
        // it. Counting one alone would understate what it holds.
        QCOMPARE(snapshot.memoryCost,
                 Snapshot::estimatedCost(snapshot.raw) + Snapshot::derivedCost(snapshot.items));
        QVERIFY(snapshot.memoryCost > 64);
        // There are no blocks without items, and no items without a block to show them in.
        QCOMPARE(snapshot.blocks.isEmpty(), ids.isEmpty());
    }

    void snapshotChangeIdIsFresh()
    {
        const QJsonObject state = parse(R"({"turns":[]})");
        // Both are built from the same state, so the change id marks one construction and not the
        // content. Equal content cannot be detected by comparing change ids.
        const Snapshot first(state), second(state);
        QVERIFY(!first.changeID.isNull());
        QVERIFY(first.changeID != second.changeID);
    }

    void gates_data()
    {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("canStop");
        QTest::addColumn<bool>("canSend");
        // Sending needs no running turn in an ordinary Codex thread, and a running one does not
        // prevent it. Stopping needs an activeTurnId.
        QTest::newRow("codex idle") << QByteArray(R"({})") << false << true;
        QTest::newRow("codex running") << QByteArray(R"({"activeTurnId":"t"})") << true << true;
        // While a stop is under way both gates close, so neither a second stop nor a new message
        // can go out.
        QTest::newRow("codex stopping")
            << QByteArray(R"({"activeTurnId":"t","stopping":true})") << false << false;
        // With firstTurn set, sending waits until a turn is running; compare the first row, where
        // an idle thread without that flag accepts messages.
        QTest::newRow("first turn, none running") << QByteArray(R"({"firstTurn":true})") << false << false;
        QTest::newRow("first turn running")
            << QByteArray(R"({"firstTurn":true,"activeTurnId":"t"})") << true << true;
        // An error closes sending during the first turn even though the turn still counts as
        // running and can be stopped. In the next row the same error on a later, idle turn does
        // not block sending.
        QTest::newRow("first turn failed")
            << QByteArray(R"({"firstTurn":true,"activeTurnId":"t","error":"boom"})") << true << false;
        QTest::newRow("later turn failed, idle") << QByteArray(R"({"error":"boom"})") << false << true;
        // A missing canInterrupt means stopping is allowed; only a JSON false withdraws it.
        QTest::newRow("claude controllable, canInterrupt absent")
            << QByteArray(R"({"provider":"claude","controllable":true,"activeTurnId":"t"})") << true << true;
        QTest::newRow("claude canInterrupt false")
            << QByteArray(
                   R"({"provider":"claude","controllable":true,"activeTurnId":"t","canInterrupt":false})")
            << false << true;
        // The text "no" is not a boolean, so it is treated like a missing value and stopping stays
        // allowed.
        QTest::newRow("claude canInterrupt text")
            << QByteArray(
                   R"({"provider":"claude","controllable":true,"activeTurnId":"t","canInterrupt":"no"})")
            << true << true;
        // Without controllable a Claude thread allows neither action, even when canInterrupt is
        // true.
        QTest::newRow("claude not controllable")
            << QByteArray(R"({"provider":"claude","activeTurnId":"t","canInterrupt":true})") << false
            << false;
        // The provider must be exactly "claude". The capitalised word is read as Codex, so
        // controllable is not required here.
        QTest::newRow("other provider is codex")
            << QByteArray(R"({"provider":"Claude","activeTurnId":"t"})") << true << true;
    }
    void gates()
    {
        QFETCH(QByteArray, state);
        QFETCH(bool, canStop);
        QFETCH(bool, canSend);
        const Snapshot snapshot(parse(state));
        QCOMPARE(snapshot.canStop(), canStop);
        QCOMPARE(snapshot.canSend(), canSend);
    }

    void memoryCost_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<qint64>("cost");
        // A value is one 20-byte element; its text takes 1.5 × (8 + UTF-8 bytes); a container
        // that is not empty takes 150 more; an entry adds its key's element and text.
        QTest::newRow("abc") << QJsonValue("abc") << qint64(20 + 16);
        // Empty text still pays for its header: 1.5 × (8 + 0) = 12.
        QTest::newRow("empty text") << QJsonValue("") << qint64(20 + 12);
        // Two characters of 3 UTF-8 bytes each: 1.5 × (8 + 6) = 21.
        QTest::newRow("chinese text") << QJsonValue(QStringLiteral("草稿")) << qint64(20 + 21);
        // One emoji is two UTF-16 units but 4 UTF-8 bytes, so 1.5 × (8 + 4) = 18. Charging 3 bytes
        // for each unit would give 21.
        QTest::newRow("astral text") << QJsonValue(QStringLiteral("😀")) << qint64(20 + 18);
        QTest::newRow("empty object") << QJsonValue(QJsonObject()) << qint64(20);
        QTest::newRow("empty list") << QJsonValue(QJsonArray()) << qint64(20);
        // The object takes 20 + 150 = 170, the key's element 20, the key's text 1.5 × (8 + 1) =
        // 13.5 cut to 13, and the value true 20. Rounding is downwards for each text.
        QTest::newRow("a: true") << QJsonValue(QJsonObject{{"a", true}}) << qint64(170 + 20 + 13 + 20);
        QTest::newRow("number") << QJsonValue(1.5) << qint64(20);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << qint64(20);
        // The outer object and key "k" cost 170 + 20 + 13. The list inside costs 170 for itself,
        // 36 for "abc" and 20 for the empty object, which makes 429 in all.
        QTest::newRow("nested") << QJsonValue(QJsonObject{{"k", QJsonArray{"abc", QJsonObject()}}})
                                << qint64(170 + 20 + 13 + (170 + 36 + 20));
    }
    void memoryCost()
    {
        QFETCH(QJsonValue, value);
        QFETCH(qint64, cost);
        QCOMPARE(Snapshot::estimatedCost(value), cost);
    }

    // What the snapshot cache budgets by: the estimate must stay within a quarter of the heap a
    // snapshot really holds, built from the bytes the relay receives, for threads of long
    // texts, many short items, images and questions.
    void memoryCostMatchesTheHeap_data()
    {
        QTest::addColumn<QByteArray>("state");
        // Builds a compact state of count turns with three items each. itemAt receives a running
        // number, 3 × t + i, so 700 turns ask for items 0 to 2099 and ids made from it do not
        // repeat.
        const auto thread = [](int count, const std::function<QJsonObject(int)> &itemAt) {
            QJsonArray turns;
            for (int t = 0; t < count; ++t) {
                QJsonArray list;
                for (int i = 0; i < 3; ++i)
                    list.append(itemAt(3 * t + i));
                turns.append(QJsonObject{{"id", QString("turn%1").arg(t)}, {"items", list}});
            }
            return QJsonDocument(QJsonObject{{"status", "idle"}, {"turns", turns}})
                .toJson(QJsonDocument::Compact);
        };
        QTest::newRow("ascii messages") << thread(700, [](int i) {
            return QJsonObject{{"id", QString::number(i)},
                               {"type", "agentMessage"},
                               {"text", QString(600, QLatin1Char('a' + i % 26))}};
        });
        // These characters take 3 bytes each in UTF-8 but 2 in UTF-16, whereas ASCII takes 1 and
        // 2, so the two message rows pull the estimate in opposite directions.
        QTest::newRow("chinese messages") << thread(700, [](int i) {
            return QJsonObject{{"id", QString::number(i)},
                               {"type", "userMessage"},
                               {"text", QString(300, QChar(0x4E00 + i % 500))}};
        });
        // 21000 items with one character of text each: the fixed cost of an item dominates here,
        // not its text.
        QTest::newRow("many short items") << thread(7000, [](int i) {
            return QJsonObject{{"id", QString("i%1").arg(i)}, {"type", "commandExecution"}, {"text", "好"}};
        });
        // Only 12 items, each with an image text of about 300000 characters, so nearly all the
        // cost is text. Adding i makes every length different.
        QTest::newRow("images") << thread(4, [](int i) {
            return QJsonObject{{"type", "agentMessage"},
                               {"images", QJsonArray{QStringLiteral("data:image/png;base64,") +
                                                     QString(300000 + i, QLatin1Char('A'))}}};
        });
        // Questions nest objects and lists inside an item, so this row weighs small allocations
        // for structure.
        QTest::newRow("questions") << thread(700, [](int i) {
            return QJsonObject{
                {"id", QString::number(i)},
                {"type", "agentMessage"},
                {"text", "需要确认一下部署方式。"},
                {"questions", QJsonArray{QJsonObject{{"id", QString("q%1").arg(i)},
                                                     {"title", "要同时更新打包脚本吗？"},
                                                     {"options", QJsonArray{"更新", "暂不更新"}},
                                                     {"answered", i % 2 == 0}}}}};
        });
    }
    void memoryCostMatchesTheHeap()
    {
        QFETCH(QByteArray, state);
        // Read after state exists, so its buffer is in both readings and cancels out. The parsed
        // object is a temporary that is gone before the second reading, leaving what the snapshot
        // itself keeps.
        const qint64 before = liveHeap::bytes();
        // Allocated on the heap so that the Snapshot object's own size is counted along with what
        // it points to.
        auto snapshot = std::make_unique<Snapshot>(parse(state));
        const qint64 held = liveHeap::bytes() - before;
        const double ratio = double(snapshot->memoryCost) / double(held);
        QVERIFY2(ratio >= 0.75 && ratio <= 1.25,
                 qPrintable(QString("memoryCost %1, heap %2").arg(snapshot->memoryCost).arg(held)));
    }

    // A long text or image is held once, by its item (in UTF-16, without spare room): not a
    // second time in the JSON the snapshot keeps.
    void snapshotHoldsEachTextOnce_data()
    {
        QTest::addColumn<QJsonObject>("item");
        // Length in UTF-16 units, the form the item stores, not in bytes of the JSON sent.
        QTest::addColumn<qint64>("units");
        const QString ascii(2000000, QLatin1Char('x'));
        const QString chinese(1000000, QChar(0x597D));
        const QString image = QStringLiteral("data:image/png;base64,") + QString(2000000, QLatin1Char('A'));
        QTest::newRow("ascii message")
            << QJsonObject{{"type", "agentMessage"}, {"text", ascii}} << qint64(ascii.size());
        QTest::newRow("chinese message")
            << QJsonObject{{"type", "userMessage"}, {"text", chinese}} << qint64(chinese.size());
        QTest::newRow("image") << QJsonObject{{"type", "agentMessage"}, {"images", QJsonArray{image}}}
                               << qint64(image.size());
        QTest::newRow("text and image")
            << QJsonObject{{"type", "userMessage"}, {"text", ascii}, {"images", QJsonArray{image}}}
            << qint64(ascii.size() + image.size());
    }
    void snapshotHoldsEachTextOnce()
    {
        QFETCH(QJsonObject, item);
        QFETCH(qint64, units);
        QByteArray bytes =
            QJsonDocument(
                QJsonObject{{"turns", QJsonArray{QJsonObject{{"id", "t"}, {"items", QJsonArray{item}}}}}})
                .toJson(QJsonDocument::Compact);
        // Let go of before the baseline is read, so releasing it cannot disturb the measured
        // difference.
        item = QJsonObject();
        // The JSON buffer is alive now but released before the second reading, so its capacity is
        // taken off here. Otherwise freeing it would hide as many bytes of what the snapshot
        // holds.
        const qint64 before = liveHeap::bytes() - bytes.capacity();
        auto snapshot = std::make_unique<Snapshot>(parse(bytes));
        // Must come before the second reading, to match the capacity subtracted above. Should the
        // snapshot still share this buffer, it would stay allocated and count as held.
        bytes = QByteArray();
        const qint64 held = liveHeap::bytes() - before;
        QCOMPARE(snapshot->items.size(), 1);
        // Two bytes per unit plus 5 percent for everything else. For 2000000 ASCII characters the
        // limit is 4200000 bytes; a second copy at even one byte per character would bring the
        // total to about 6000000 and fail.
        QVERIFY2(held < 2 * units + units / 10, qPrintable(QString("%1 bytes held").arg(held)));
    }

    // The snapshot gives back the relay's object whole, whatever the items look like.
    void stateGivesTheObjectBack_data()
    {
        QTest::addColumn<QByteArray>("state");
        // Texts and images are held by the items, so state() has to put them back in the right
        // places beside keys such as "extra" that have no field of their own.
        QTest::newRow("texts and images")
            << QByteArray(R"({"status":"idle","turns":[{"id":"a","items":[{"id":"u","type":"userMessage",
                "text":"看看这两张图","images":["data:image/png;base64,AAAA","data:image/jpeg;base64,BBBB"],"extra":{"k":1}},
                {"type":"agentMessage","text":"好的","questions":[{"id":"q","title":"继续？","options":["是"]}]}]}]})");
        // An empty text and an empty list must come back as present and empty, not vanish as if
        // they had never been sent.
        QTest::newRow("empty text and list") << QByteArray(
            R"({"turns":[{"id":"a","items":[{"type":"agentMessage","text":"","images":[]}],"note":"x"}]})");
        // The items cannot represent a number as text, a mixed image list or a null text, so these
        // values have to survive in the kept JSON.
        QTest::newRow("mistyped text and images") << QByteArray(
            R"({"turns":[{"id":"a","items":[{"type":"agentMessage","text":5,"images":["a",1]},{"text":null}]}]})");
        // Here the bad entry means no items are derived from the turn, yet the good item's text
        // must still be in the returned object.
        QTest::newRow("items not all objects")
            << QByteArray(R"({"turns":[{"id":"a","items":[{"type":"agentMessage","text":"x"},"y"]}]})");
        QTest::newRow("turns not all objects")
            << QByteArray(R"({"turns":[{"id":"a","items":[{"type":"agentMessage","text":"x"}]},7]})");
        // Both turns lack ids and hold identical items, so each text has to find its way back by
        // position.
        QTest::newRow("turns without ids")
            << QByteArray(R"({"turns":[{"items":[{"text":"x"}]},{"items":[{"text":"x"}]}]})");
        QTest::newRow("no turns") << QByteArray(R"({"status":"active","hint":"稍等"})");
    }
    void stateGivesTheObjectBack()
    {
        QFETCH(QByteArray, state);
        const QJsonObject object = parse(state);
        const Snapshot snapshot(object);
        QCOMPARE(snapshot.state(), object);
        // A snapshot rebuilt from the returned object must be equivalent, cost included. The
        // change id is left out because every construction makes a new one.
        const Snapshot again(snapshot.state());
        QCOMPARE(again.items, snapshot.items);
        QCOMPARE(again.memoryCost, snapshot.memoryCost);
    }

    void grouping_data()
    {
        QTest::addColumn<QList<QJsonObject>>("objects");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<bool>>("tools");
        const QJsonObject image{{"images", QJsonArray{"data:image/png;base64,AA=="}}};
        const QJsonObject question{{"questions", QJsonArray{QJsonObject{{"id", "q"}}}}};
        QTest::newRow("empty") << QList<QJsonObject>() << QList<int>() << QList<bool>();
        // Neighbouring tools share a block and a message ends the run: three tools, one message,
        // then the last tool in a new block of its own.
        QTest::newRow("tools, message, tool")
            << QList<QJsonObject>{item("commandExecution"), item("reasoning"), item("commandExecution"),
                                  item("agentMessage"), item("sleep")}
            << QList<int>{3, 1, 1} << QList<bool>{true, false, true};
        // An image makes the command item something to show, not a plain tool entry, so the file
        // change after it cannot join its block.
        QTest::newRow("tool with image stands alone")
            << QList<QJsonObject>{item("commandExecution", image), item("fileChange")} << QList<int>{1, 1}
            << QList<bool>{false, true};
        // A question has the same effect whatever the type. The tool before it stays alone, and
        // the two after it, one of them with an empty type, form a block of two.
        QTest::newRow("question card splits tools")
            << QList<QJsonObject>{item("x"), item("", question), item("y"), item("")} << QList<int>{1, 1, 2}
            << QList<bool>{true, false, true};
        QTest::newRow("messages never merge")
            << QList<QJsonObject>{item("userMessage"), item("userMessage"), item("agentMessage")}
            << QList<int>{1, 1, 1} << QList<bool>{false, false, false};
    }
    void grouping()
    {
        QFETCH(QList<QJsonObject>, objects);
        QFETCH(QList<int>, sizes);
        QFETCH(QList<bool>, tools);
        const QList<ChatItem> list = items(objects);
        const QList<TranscriptBlock> blocks = TranscriptBlock::grouped(list);
        QList<int> actualSizes;
        QList<bool> actualTools;
        QStringList flattened;
        for (const TranscriptBlock &block : blocks) {
            actualSizes.append(int(block.items.size()));
            actualTools.append(block.isTools());
            // A block has no id of its own but takes the first item's, so it stays the same while
            // later tools are appended to the run.
            QCOMPARE(block.id(), block.items.first().id);
            for (const ChatItem &chatItem : block.items)
                flattened.append(chatItem.id);
        }
        QCOMPARE(actualSizes, sizes);
        QCOMPARE(actualTools, tools);
        QStringList original;
        for (const ChatItem &chatItem : list)
            original.append(chatItem.id);
        // Laid end to end, the blocks must give the original list: same items, same order, none
        // twice.
        QCOMPARE(flattened, original);
    }

    void chatItemFields()
    {
        const ChatItem chatItem(parse(R"({"type":"commandExecution","text":"ls","images":["a",2],
            "questions":[{"id":"q1","title":"继续？","options":["是","否"],"answered":true,"answer":"是"},
                         {"id":"q2","options":["a",1]}]})"),
                                "T:0");
        QCOMPARE(chatItem.id, "T:0");
        QCOMPARE(chatItem.text, "ls");
        // The number 2 among the images empties the whole list, so "a" is lost too.
        QVERIFY(chatItem.images.isEmpty());
        QVERIFY(!chatItem.delivery);
        QCOMPARE(chatItem.questions.size(), 2);
        QCOMPARE(chatItem.questions[0].options, QStringList({"是", "否"}));
        QVERIFY(chatItem.questions[0].answered);
        QCOMPARE(chatItem.questions[0].answer, "是");
        // A bad option empties that question's options but keeps the question, which is why two
        // questions were counted above.
        QVERIFY(chatItem.questions[1].options.isEmpty());
        QVERIFY(!chatItem.questions[1].answered);
        // A commandExecution is normally a tool. Its images were dropped, so it is the questions
        // that make it stand as a card here.
        QVERIFY(!chatItem.isTool());
    }

    void toolTitles_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::newRow("command") << "commandExecution"
                                 << "运行命令";
        QTest::newRow("file") << "fileChange"
                              << "文件变更";
        QTest::newRow("output") << "functionCallOutput"
                                << "工具结果";
        QTest::newRow("sleep") << "sleep"
                               << "等待";
        QTest::newRow("reasoning") << "reasoning"
                                   << "思考过程";
        QTest::newRow("unknown") << "webSearch"
                                 << "执行记录";
        QTest::newRow("empty") << ""
                               << "执行记录";
    }
    void toolTitles()
    {
        QFETCH(QString, type);
        QFETCH(QString, title);
        // The general title covers an unknown type and an empty one alike.
        QCOMPARE(ChatItem(item(type), "0:0").toolTitle(), title);
    }

    void delivered_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind"); // -1: none
        QTest::addColumn<QString>("body");
        // Both values go into one arg() call, which fills the two places in a single pass, so a
        // percent sign in the first value is not taken for a placeholder.
        const auto heartbeat = [](const QString &automation, const QString &instructions) {
            return QStringLiteral("<heartbeat>\n  <automation_id>%1</automation_id>\n"
                                  "  <current_time_iso>2026-12-12T08:00:00Z</current_time_iso>\n"
                                  "  <instructions>%2</instructions>\n</heartbeat>")
                .arg(automation, instructions);
        };
        const auto delegation = [](const QString &source, const QString &input) {
            return QStringLiteral("<codex_delegation><source_thread_id>%1</source_thread_id>"
                                  "<input>%2</input></codex_delegation>")
                .arg(source, input);
        };
        const int scheduled = int(DeliveredMessage::Kind::Scheduled);
        const int other = int(DeliveredMessage::Kind::OtherTask);
        // White space is trimmed from both ends of the instructions, but the line break between
        // the two lines stays.
        QTest::newRow("heartbeat") << "userMessage" << heartbeat("daily", "\n 整理日报\n第二行 \n")
                                   << scheduled << "整理日报\n第二行";
        // 200 characters is the longest automation id accepted; with 201 the message is treated as
        // ordinary text.
        QTest::newRow("automation id 200")
            << "userMessage" << heartbeat(QString(200, 'a'), "go") << scheduled << "go";
        QTest::newRow("automation id 201") << "userMessage" << heartbeat(QString(201, 'a'), "go") << -1 << "";
        // Instructions that are empty after trimming make no delivery, since there would be no
        // body to show.
        QTest::newRow("blank instructions") << "userMessage" << heartbeat("a", " \n\t ") << -1 << "";
        // The envelope is recognised in user messages; an agent quoting the same text stays an
        // ordinary message.
        QTest::newRow("heartbeat in agent message") << "agentMessage" << heartbeat("a", "go") << -1 << "";
        // The envelope must be the whole message. Words after or before it, as in the next row,
        // leave it as plain text.
        QTest::newRow("text after envelope") << "userMessage" << heartbeat("a", "go") + " 另外" << -1 << "";
        QTest::newRow("text before envelope") << "userMessage"
                                              << "请看 " + heartbeat("a", "go") << -1 << "";
        // Blank lines around the envelope are tolerated, unlike other text, and the input inside
        // is trimmed as well.
        QTest::newRow("delegation with blank lines")
            << "userMessage"
            << "\n\n" + delegation(thirtySix(), "  查一下日志\n") + "\n\n"
            << other << "查一下日志";
        // A source id one character short is refused, as is one of full length whose first digit
        // is "g" in the next row.
        QTest::newRow("delegation 35 characters")
            << "userMessage" << delegation(thirtySix().left(35), "x") << -1 << "";
        QTest::newRow("delegation non-hex")
            << "userMessage" << delegation(QString(thirtySix()).replace(0, 1, "g"), "x") << -1 << "";
        QTest::newRow("delegation empty input") << "userMessage" << delegation(thirtySix(), "") << -1 << "";
        QTest::newRow("plain text") << "userMessage"
                                    << "你好" << -1 << "";
    }
    void delivered()
    {
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, body);
        const ChatItem chatItem(QJsonObject{{"type", type}, {"text", text}}, "0:0");
        if (kind < 0) {
            QVERIFY(!chatItem.delivery);
        } else {
            QVERIFY(chatItem.delivery);
            // The outer parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            QCOMPARE(*chatItem.delivery, (DeliveredMessage{DeliveredMessage::Kind(kind), body}));
        }
        // Recognising a delivery does not rewrite the item: its text remains the full envelope,
        // and the readable body lives in delivery.
        QCOMPARE(chatItem.text, text);
    }

    void attachment_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("error");
        // The eight bytes of the PNG signature. The rows below append to it or cut it, and the
        // size limits are counted with these 8 included.
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        const QString size = QStringLiteral("单张图片不能超过 3 MB");
        const QString format = QStringLiteral("仅支持 PNG、JPEG、GIF、WebP 图片");
        QTest::newRow("png") << "a.png" << png + "rest"
                             << "image/png"
                             << "";
        // The type comes from the leading bytes, not from the file name's ending.
        QTest::newRow("jpeg named png") << "photo.png" << QByteArray("\xff\xd8\xff\xe0xx", 6) << "image/jpeg"
                                        << "";
        QTest::newRow("gif87a") << "a.gif" << QByteArray("GIF87a;") << "image/gif"
                                << "";
        // Six bytes are enough for a GIF; the next row, one byte shorter, is refused.
        QTest::newRow("gif89a exact") << "a.gif" << QByteArray("GIF89a") << "image/gif"
                                      << "";
        QTest::newRow("gif89 five bytes") << "a.gif" << QByteArray("GIF89") << "" << format;
        // The explicit length is needed because the literal contains zero bytes, at which
        // QByteArray would otherwise stop. "WEBP" has to follow at offset 8: RIFF alone also
        // covers sound files, as the next row shows.
        QTest::newRow("webp") << "a.webp" << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << "image/webp"
                              << "";
        QTest::newRow("riff wave") << "a.webp" << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << "" << format;
        // 11 bytes end one short of the complete "WEBP" mark, so the check must not read past the
        // end.
        QTest::newRow("riff short") << "a.webp" << QByteArray("RIFF\x10\0\0\0WEB", 11) << "" << format;
        QTest::newRow("png cut short") << "a.png" << png.left(7) << "" << format;
        QTest::newRow("text") << "a.png" << QByteArray("hello") << "" << format;
        // An empty file is refused with the size message, not the format one.
        QTest::newRow("empty") << "a.png" << QByteArray() << "" << size;
        // 8 signature bytes plus maximumSize - 8 make exactly maximumSize, which is still
        // accepted. The next row adds one byte and is refused.
        QTest::newRow("exactly 3 MB")
            << "big.png" << png + QByteArray(Attachment::maximumSize - 8, 'x') << "image/png"
            << "";
        QTest::newRow("3 MB and a byte")
            << "big.png" << png + QByteArray(Attachment::maximumSize - 7, 'x') << "" << size;
    }
    void attachment()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, data);
        QFETCH(QString, mime);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        // A row with an error text expects load() to throw. Should a good row throw instead, its
        // message is compared with an empty text and the test fails.
        try {
            const Attachment first = Attachment::load(path);
            // Reached only if load() accepted the file, so a row that expected an error stops
            // here.
            QVERIFY2(error.isEmpty(), qPrintable("accepted, expected " + error));
            QCOMPARE(first.mime, mime);
            QCOMPARE(first.name, fileName);
            QCOMPARE(first.data, data);
            QVERIFY(!first.id.isNull());
            // Loading the same file twice gives two ids, so one picture can be attached twice and
            // still be told apart.
            QVERIFY(Attachment::load(path).id != first.id);
        } catch (const RelayError &thrown) {
            QCOMPARE(thrown.message(), error);
        }
    }

    void hugeFileIsRefusedUnread()
    {
        // A sparse multi-gigabyte file: reading it would take gigabytes of memory.
        QTemporaryDir dir;
        const QString path = dir.filePath("huge.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A genuine PNG start, so the size is the one thing that can get the file refused.
        file.write("\x89PNG\r\n\x1a\n", 8);
        // The cast comes first because 6 × 1024³ = 6442450944 does not fit a 32-bit int. A size
        // cut to 32 bits would read as 2 GB, or as a negative number when signed, so the limit
        // must be checked in 64 bits.
        QVERIFY(file.resize(qint64(6) * 1024 * 1024 * 1024));
        file.close();
        try {
            Attachment::load(path);
            QFAIL("a 6 GB file was accepted");
        } catch (const RelayError &thrown) {
            QCOMPARE(thrown.message(), "单张图片不能超过 3 MB");
        }
    }

    void unreadableFileGivesPlatformError()
    {
        QTemporaryDir dir;
        try {
            Attachment::load(dir.filePath("missing.png"));
            // A file that cannot be opened must raise PlatformError, not be reported as a wrong
            // size or format. Its wording is left open and merely has to be non-empty.
            QFAIL("a missing file was accepted");
        } catch (const PlatformError &thrown) {
            QVERIFY(!thrown.localizedDescription().isEmpty());
        }
    }
};

// Runs the tests with a QCoreApplication and no display. The .moc include after it has to stay,
// since the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
