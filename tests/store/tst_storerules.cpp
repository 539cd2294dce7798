/*
 * Checks pure functions over values built in the test, with no store, service or connection
 * involved. Three checks are table-driven: a slot ending in _data declares typed columns and named
 * rows, and Qt Test runs the slot of the same name once per row, which fetches the columns by name
 * and compares one result. The key and ordering checks run once on fixed values. Several rows set
 * more than one condition at once, so what they pin down is which rule wins, and no row depends on
 * another.
 */
#include "store/ActivityRanking.h"
#include "store/StatusLine.h"
#include "store/StoreKeys.h"

#include <QJsonDocument>
#include <QTest>
#include <algorithm>

// The store's pure rules: the status line, draft and conversation keys, activity ranking.
class TestStoreRules : public QObject
{
    Q_OBJECT

private:
    // Malformed or empty text gives an empty object instead of a failure, so a typo in a row's
    // JSON behaves like {} and shows up only through the expected value.
    static QJsonObject parse(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }

private Q_SLOTS:
    // Values are streamed in the order the columns are added, and their types must match.
    // Reordering a column means reordering every row.
    void statusLine_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("restoring");
        QTest::addColumn<bool>("unlocked");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QByteArray>("snapshot"); // empty: none
        QTest::addColumn<bool>("thread");
        QTest::addColumn<QString>("text");
        QTest::newRow("disconnected beats locked")
            << false << true << false << false << true << true << "owner" << QByteArray() << false
            << "连接断开，正在重连…";
        // Restoring and not unlocked are both set, so the restoring text must be chosen before the
        // PIN prompt.
        QTest::newRow("restoring beats locked") << true << true << true << false << true << true << "owner"
                                                << QByteArray() << false << "正在恢复电脑授权…";
        QTest::newRow("locked") << true << true << false << false << true << true << "owner" << QByteArray()
                                << true << "电脑已锁定，请输入 4 位 PIN";
        // The role is view and the device is offline; the offline text has to win.
        QTest::newRow("offline before view-only") << true << true << false << true << true << false << "view"
                                                  << QByteArray() << false << "电脑离线";
        QTest::newRow("view-only") << true << true << false << true << true << true << "view"
                                   << QByteArray("{}") << true << "仅查看";
        // Offline and view would each give their own text for a listed device. With listed false
        // neither applies, and the line falls through to the connected text.
        QTest::newRow("unlisted device skips device rules")
            << true << true << false << true << false << false << "view" << QByteArray() << false << "已连接";
        // All three snapshot states hold at once. Cached wins here, and the next two rows drop one
        // state each to show stopping before active.
        QTest::newRow("cached beats stopping")
            << true << true << false << true << true << true << "owner"
            << QByteArray(R"({"cached":true,"stopping":true,"status":"active"})") << true
            << "缓存内容 · 正在同步";
        QTest::newRow("stopping") << true << true << false << true << true << true << "owner"
                                  << QByteArray(R"({"stopping":true,"status":"active"})") << true
                                  << "正在停止…";
        QTest::newRow("active") << true << true << false << true << true << true << "owner"
                                << QByteArray(R"({"status":"active"})") << true << "正在执行 · 可追加指令";
        // The cached field is the string "true", not a boolean, so it must not count as cached;
        // idle adds no text of its own.
        QTest::newRow("idle snapshot")
            << true << true << false << true << true << true << "owner"
            << QByteArray(R"({"status":"idle","cached":"true"})") << true << "已连接";
        QTest::newRow("thread without snapshot") << true << true << false << true << true << true << "owner"
                                                 << QByteArray() << true << "正在同步会话…";
        QTest::newRow("nothing selected")
            << true << false << false << false << false << false << "" << QByteArray() << false << "已连接";
        // Unlocked is false here too, but without a selected device no PIN prompt is expected: the
        // thread alone gives the syncing text.
        QTest::newRow("thread id without device") << true << false << false << false << false << false << ""
                                                  << QByteArray() << true << "正在同步会话…";
    }
    void statusLine()
    {
        StatusLine::Inputs in;
        QFETCH(bool, connected);
        QFETCH(bool, selected);
        QFETCH(bool, restoring);
        QFETCH(bool, unlocked);
        QFETCH(bool, listed);
        QFETCH(bool, online);
        QFETCH(QString, role);
        QFETCH(QByteArray, snapshot);
        QFETCH(bool, thread);
        QFETCH(QString, text);
        in.connected = connected;
        in.deviceSelected = selected;
        in.restoringAccess = restoring;
        in.unlocked = unlocked;
        in.deviceListed = listed;
        in.online = online;
        in.role = role;
        // The bytes decide, not the parsed object: "{}" assigns a snapshot without fields, while
        // empty bytes leave the field at its default.
        if (!snapshot.isEmpty())
            in.snapshot = parse(snapshot);
        in.threadSelected = thread;
        QCOMPARE(StatusLine::text(in), text);
    }

    void draftKey_data()
    {
        QTest::addColumn<QString>("device"); // "-" for none
        QTest::addColumn<Agent>("provider");
        QTest::addColumn<QString>("thread"); // "-" for none
        QTest::addColumn<bool>("creating");
        QTest::addColumn<QString>("key");
        QTest::newRow("thread") << "d1"
                                << Agent::Codex
                                << "t42" << false << "d1|codex|t42";
        QTest::newRow("new claude thread") << "d1"
                                           << Agent::Claude
                                           << "-" << true << "d1|claude|new";
        // Creating overrides the open thread, so t42 does not appear in the key and the new chat's
        // draft stays apart from the thread's.
        QTest::newRow("creating from a thread") << "d1"
                                                << Agent::Codex
                                                << "t42" << true << "d1|codex|new";
        // Without a thread the last part is empty but its separator stays, which keeps this key
        // distinct from the one ending in "new".
        QTest::newRow("nothing open") << "d1"
                                      << Agent::Codex
                                      << "-" << false << "d1|codex|";
        QTest::newRow("no device") << "-"
                                   << Agent::Codex
                                   << "-" << false << "|codex|";
    }
    void draftKey()
    {
        QFETCH(QString, device);
        QFETCH(Agent, provider);
        QFETCH(QString, thread);
        QFETCH(bool, creating);
        QFETCH(QString, key);
        // The table holds plain strings, so "-" stands for an absent id and becomes nullopt here.
        auto optional = [](const QString &v) { return v == "-" ? std::nullopt : std::optional<QString>(v); };
        QCOMPARE(StoreKeys::draftKey(optional(device), provider, optional(thread), creating), key);
    }

    void conversationKeys()
    {
        QCOMPARE(StoreKeys::conversationKey(QString("d1"), QString("claude:7")), QString("d1|claude:7"));
        QCOMPARE(StoreKeys::conversationKey(QString("d1"), std::nullopt), QString("d1|"));
        QCOMPARE(StoreKeys::devicePart("d1|t"), QString("d1"));
        // An empty first part is passed over: "|t" yields "t", not an empty device.
        QCOMPARE(StoreKeys::devicePart("|t"), QString("t"));
        QCOMPARE(StoreKeys::devicePart("|"), QString());
        QVERIFY(StoreKeys::belongsTo("d1|t", "d1"));
        // "d10|t" starts with the characters "d1", so a bare prefix test would wrongly match; the
        // whole device part has to be equal.
        QVERIFY(!StoreKeys::belongsTo("d10|t", "d1"));
    }

    // Expected ranks run from 0 to 4: open question, active, unread, pinned, then everything else.
    // The first rule that matches decides.
    void activityRank_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("cached"); // empty: no cached snapshot
        QTest::addColumn<int>("rank");
        const QByteArray loud = R"({"status":"active","hasUnreadTurn":true,"is_pinned":true})";
        // The row's own flags would give rank 1. Question q is answered but r is not, and one open
        // question is enough for 0.
        QTest::newRow("unanswered question beats everything")
            << loud
            << QByteArray(R"({"turns":[{"items":[{"questions":[{"id":"q","answered":true},{"id":"r"}]}]}]})")
            << 0;
        QTest::newRow("empty question is open")
            << QByteArray("{}") << QByteArray(R"({"turns":[{"items":[{"questions":[{}]}]}]})") << 0;
        QTest::newRow("answered as text is open")
            << QByteArray("{}")
            << QByteArray(R"({"turns":[{"items":[{"questions":[{"answered":"true"}]}]}]})") << 0;
        // The open question sits in the first turn and the last turn has no items, so the result
        // is 4, not 0.
        QTest::newRow("only the last turn counts")
            << QByteArray("{}") << QByteArray(R"({"turns":[{"items":[{"questions":[{}]}]},{"items":[]}]})")
            << 4;
        QTest::newRow("answered falls through to pinned")
            << QByteArray(R"({"is_pinned":true})")
            << QByteArray(R"({"turns":[{"items":[{"questions":[{"answered":true}]}]}]})") << 3;
        QTest::newRow("questions not objects")
            << QByteArray("{}") << QByteArray(R"({"turns":[{"items":[{"questions":["q"]}]}]})") << 4;
        // The row itself is empty; the active status of the cached snapshot alone gives rank 1.
        QTest::newRow("cached active") << QByteArray("{}") << QByteArray(R"({"status":"active"})") << 1;
        QTest::newRow("row active") << QByteArray(R"({"status":"active"})") << QByteArray() << 1;
        QTest::newRow("unread before pinned")
            << QByteArray(R"({"hasUnreadTurn":true,"is_pinned":true})") << QByteArray() << 2;
        QTest::newRow("pinned") << QByteArray(R"({"is_pinned":true})") << QByteArray() << 3;
        // The number 1 and the string "yes" are not JSON booleans, so neither flag counts.
        QTest::newRow("mistyped flags")
            << QByteArray(R"({"hasUnreadTurn":1,"is_pinned":"yes"})") << QByteArray() << 4;
    }
    void activityRank()
    {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, cached);
        QFETCH(int, rank);
        // Kept in a named variable because rank() takes its address; a null pointer stands for no
        // cached snapshot.
        const QJsonObject state = parse(cached);
        QCOMPARE(ActivityRanking::rank(parse(row), cached.isEmpty() ? nullptr : &state), rank);
    }

    void activityOrder()
    {
        struct Row
        {
            int rank;
            QJsonObject raw;
            QString key;
        };
        // Ranks are set by hand. e|x comes first by rank 2 despite its old time, then 7.5 and 5 in
        // descending order. The missing, zero and string times tie, so their keys decide: c|z,
        // d|a, d|b. Read as a number, "9" would have put c|z ahead of d|new.
        QList<Row> rows = {
            {4, parse(R"({"updated_at":5})"), "d|old"}, {4, parse(R"({})"), "d|b"},
            {4, parse(R"({"updated_at":0})"), "d|a"},   {4, parse(R"({"updated_at":"9"})"), "c|z"},
            {2, parse(R"({"updated_at":1})"), "e|x"},   {4, parse(R"({"updated_at":7.5})"), "d|new"},
        };
        // std::sort needs a strict ordering and does not keep equal elements in place, so the key
        // as last criterion is what makes the result repeatable.
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            return ActivityRanking::precedes(a.rank, ActivityRanking::updatedAt(a.raw), a.key, b.rank,
                                             ActivityRanking::updatedAt(b.raw), b.key);
        });
        QStringList keys;
        for (const Row &row : rows)
            keys << row.key;
        // The parentheses around the list keep the macro from splitting its arguments at the
        // commas inside the braces.
        QCOMPARE(keys, (QStringList{"e|x", "d|new", "d|old", "c|z", "d|a", "d|b"}));
    }
};

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestStoreRules)
#include "tst_storerules.moc"
