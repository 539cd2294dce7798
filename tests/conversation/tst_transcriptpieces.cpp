/*
 * Builds snapshots, chat items and small widgets by hand, puts each through one part of the
 * transcript, and compares the result with values worked out in the test. Qt Test runs a slot
 * ending in _data first and then runs the slot of the same name once per row, which picks up its
 * columns with QFETCH. The row tests feed successive snapshots to one TranscriptRows, since its
 * diff is taken against what the previous update left behind. The scroll tests drive a real scroll
 * area and have to let the event loop run before a queued pass or a paint can be seen. The
 * timeline tests combine static helpers, offscreen rendering and simulated input. No state is
 * shared between the slots, so they can run in any order.
 */
#include "conversation/transcript/TranscriptAnchor.h"
#include "conversation/transcript/TranscriptReading.h"
#include "conversation/transcript/TranscriptRows.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/MessageView.h"
#include "conversation/transcript/views/ScrollIntentObserver.h"
#include "conversation/transcript/views/ToolOutput.h"
#include "conversation/transcript/views/ToolSummary.h"
#include "conversation/transcript/views/TranscriptRowFactory.h"
#include "conversation/transcript/views/TranscriptScrollBar.h"
#include "conversation/transcript/views/TranscriptScrollController.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/transcript/views/UserMessageBody.h"
#include "model/Snapshot.h"
#include "support/PaintCounts.h"
#include "ui/Disclosure.h"
#include "ui/SelectableText.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHash>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// Here the id is handed to ChatItem as a separate argument and is not in the JSON, unlike
// message(), whose objects go inside a turn and must carry their own id.
ChatItem item(const QString &id, const QString &type, const QString &text = QString())
{
    return ChatItem(QJsonObject{{"type", type}, {"text", text}}, id);
}

// The items are nested under the turn's id, and the row model joins the two: block "u" in turn
// "t1" gets the key "t1:u".
QJsonObject turn(const QString &id, const QJsonArray &items)
{
    return QJsonObject{{"id", id}, {"items", items}};
}

QJsonObject message(const QString &id, const QString &type, const QString &text)
{
    return QJsonObject{{"id", id}, {"type", type}, {"text", text}};
}

// A scroll area over content of a settable height, the way the transcript drives its scroll bar.
class FakeArea : public QAbstractScrollArea
{
public:
    // Changing this alone moves nothing; sync() has to follow before the scroll bar knows the new
    // height. A controller reads it directly through the callback given to attach().
    qreal content = 2000;
    FakeArea()
    {
        resize(400, 300);
        // Without a horizontal bar nothing but the frame takes height from the viewport, so the
        // range depends on the content height alone.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        show(); // lays the viewport out
        // Has to come after show(), because the viewport's height is read here and is not settled
        // before the layout.
        sync();
    }
    // With a viewport 300 high, content of 2000 gives a maximum of 1700, and content of 200 gives
    // 0 where the plain difference would be -100. Qt moves a value that lies outside the new range
    // back to its nearest end.
    void sync()
    {
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setRange(0, qMax(0, int(content) - viewport()->height()));
    }
    int end() const { return verticalScrollBar()->maximum(); }
};

} // namespace

// The transcript's parts that need no service: the row model's diff and geometry, the anchor
// and current-message rules, the label tables, the scroll controller and intent observer, and
// the timeline's slots and previews.
class TestTranscriptPieces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ---- Rows -------------------------------------------------------------------------------

    void rowsDiffByBlockId()
    {
        // Both turns hold a block called "u". They stay separate rows because the turn id is part
        // of the key, giving "t1:u" and "t2:u".
        Snapshot first(QJsonObject{{"turns", QJsonArray{turn("t1", {message("u", "userMessage", "你好"),
                                                                    message("a", "agentMessage", "在")}),
                                                        turn("t2", {message("u", "userMessage", "继续")})}},
                                   {"_sync", QJsonObject{{"hasMore", true}}}});
        TranscriptRows rows;
        // The first flag after the snapshot asks for the older-messages row, the next for the
        // newer one, and the last marks the older row as loading.
        TranscriptRows::Diff diff = rows.update({&first, true, false, false});
        QCOMPARE(diff.inserted, 5); // older row, three blocks, bottom
        QCOMPARE(rows.row(0).kind, TranscriptRows::Kind::Older);
        QCOMPARE(rows.row(1).key, QString("t1:u"));
        QCOMPARE(rows.row(rows.count() - 1).kind, TranscriptRows::Kind::Bottom);
        // Row 1 is "t1:u", behind the older row. The height and the state entry are put there as
        // marks, to be looked for after later updates.
        rows.setMeasured(1, 77);
        rows.row(1).state->insert("expanded", true);

        // A delta that appends one item changes one row and keeps the others with their heights.
        Snapshot second(QJsonObject{{"turns", QJsonArray{turn("t1", {message("u", "userMessage", "你好"),
                                                                     message("a", "agentMessage", "在")}),
                                                         turn("t2", {message("u", "userMessage", "继续"),
                                                                     message("a", "agentMessage", "好")})}}});
        // This snapshot has no "_sync" entry, yet the older row survives because the flag passed
        // here is still true. The five kept rows are that row, three blocks and the bottom row;
        // the one inserted is "t2:a".
        diff = rows.update({&second, true, false, false});
        QCOMPARE(diff.inserted, 1);
        QCOMPARE(diff.changed, 0);
        QCOMPARE(diff.kept, 5);
        QCOMPARE(rows.height(1), 77);
        QVERIFY(rows.row(1).state->value("expanded").toBool());

        // A changed text bumps the revision; the old height stands in until it is measured.
        Snapshot third(QJsonObject{{"turns", QJsonArray{turn("t1", {message("u", "userMessage", "你好！"),
                                                                    message("a", "agentMessage", "在")}),
                                                        turn("t2", {message("u", "userMessage", "继续"),
                                                                    message("a", "agentMessage", "好")})}}});
        // Read before the update, while "t1:u" is still at index 1. Dropping the older row moves
        // it to index 0, where the checks below look for it.
        const quint64 revision = rows.row(1).revision;
        diff = rows.update({&third, false, false, false});
        QCOMPARE(diff.changed, 1);
        QCOMPARE(diff.removed, 1); // the older row
        QCOMPARE(rows.row(0).key, QString("t1:u"));
        QCOMPARE(rows.row(0).revision, revision + 1);
        QVERIFY(rows.needsMeasure(0));
        // The measured 77 moved along with the row from index 1 to 0, although the row now asks to
        // be measured again.
        QCOMPARE(rows.height(0), 77);
        rows.reset();
        QCOMPARE(rows.count(), 0);
    }

    // Rows are found by key after any change of order: appends, pages prepended, turns removed,
    // inserted or moved, extras coming and going. Kept rows keep their state and height.
    void rowsIndexFollowsEveryChange_data()
    {
        // The entry "~active" is no turn: the test turns it into an active status, which brings in
        // the working row.
        QTest::addColumn<QList<QStringList>>("steps"); // turn ids of each successive snapshot
        QTest::newRow("append") << QList<QStringList>{{"a", "b"}, {"a", "b", "c"}, {"a", "b", "c", "d"}};
        QTest::newRow("older page") << QList<QStringList>{{"c", "d"}, {"a", "b", "c", "d"}};
        QTest::newRow("remove middle") << QList<QStringList>{{"a", "b", "c", "d"}, {"a", "d"}};
        QTest::newRow("insert middle") << QList<QStringList>{{"a", "d"}, {"a", "b", "c", "d"}};
        QTest::newRow("reverse") << QList<QStringList>{{"a", "b", "c"}, {"c", "b", "a"}};
        QTest::newRow("swap two") << QList<QStringList>{{"a", "b", "c", "d"}, {"a", "c", "b", "d"}};
        QTest::newRow("all new") << QList<QStringList>{{"a", "b"}, {"x", "y", "z"}};
        // The keys return here after a snapshot without turns, so their rows are created anew and
        // may carry new state objects.
        QTest::newRow("emptied and refilled") << QList<QStringList>{{"a", "b"}, {}, {"b", "a"}};
        QTest::newRow("working row comes and goes")
            << QList<QStringList>{{"a", "~active"}, {"a", "b"}, {"a", "b", "~active"}, {"b"}};
    }
    // Keeps its own record of which state object belongs to which key and compares it with the
    // model after each step, so that a row taken for another one shows up even where the keys look
    // right.
    void rowsIndexFollowsEveryChange()
    {
        QFETCH(QList<QStringList>, steps);
        TranscriptRows rows;
        // Holds the shared pointers themselves. Comparing pointers proves that a kept row has the
        // same state object, which comparing contents could not: a fresh empty hash equals another
        // empty hash.
        QHash<QString, std::shared_ptr<QVariantHash>> states;
        QSet<QString> everSeen;
        for (const QStringList &ids : steps) {
            QJsonArray turns;
            QJsonObject state;
            for (const QString &id : ids) {
                if (id == "~active")
                    state.insert("status", "active");
                else
                    turns.append(turn(
                        id, {message("u", "userMessage", "问 " + id), message("a", "agentMessage", id)}));
            }
            state.insert("turns", turns);
            const Snapshot snapshot(state);
            // An odd number of entries asks for the older row, an even number does not. In
            // "append" the sizes 2, 3 and 4 make that row absent, present and absent again, which
            // shifts the index of every block after it.
            rows.update({&snapshot, ids.size() % 2 == 1, false, false});
            QSet<QString> keys;
            for (qsizetype i = 0; i < rows.count(); ++i) {
                const QString key = rows.row(i).key;
                keys.insert(key);
                everSeen.insert(key);
                QCOMPARE(rows.indexOf(key), i);
                if (states.contains(key))
                    QCOMPARE(rows.row(i).state, states.value(key));
                // Recorded after the comparison, so a key seen for the first time is accepted with
                // whatever state it has and is held to it in the next step.
                states.insert(key, rows.row(i).state);
                if (rows.needsMeasure(i))
                    rows.setMeasured(i, 40 + int(i));
            }
            // Keys that have left must not be found any more. Their recorded state is dropped too,
            // since a key that comes back later is a new row and need not get its old state.
            for (const QString &gone : everSeen - keys) {
                QCOMPARE(rows.indexOf(gone), qsizetype(-1));
                states.remove(gone);
            }
        }
    }

    // A snapshot that keeps the order of what was there touches the index and the row tops only
    // from the first row that changed: a streaming delta at the end of a long thread looks up
    // nothing it already knows.
    void rowsDeltaTouchesOnlyWhatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("reindexed");
        // Given as a distance from the end because the number of rows differs between the cases.
        // The base is 500 turns of two blocks plus the bottom row, 1001 rows in all.
        QTest::addColumn<int>("movedFromEnd"); // rows from the first that moved to the end
        QTest::addColumn<int>("changed");
        QTest::newRow("same again") << "none" << 0 << 0 << 0;
        // The grown text is row 999 of 1001, so that row and the bottom row count as moved. No key
        // changed its index, hence nothing is reindexed.
        QTest::newRow("last text grew") << "grow" << 0 << 2 << 1;
        // Two blocks go in at 1000 and 1001 and push the bottom row to 1002. These three are the
        // rows whose index has to be written.
        QTest::newRow("one turn appended") << "append" << 3 << 3 << 0;
        // One block in front of 1001 rows shifts them all, so the whole index of 1002 rows is
        // rebuilt.
        QTest::newRow("older page") << "prepend" << 1002 << 1002 << 0;
        // The working row takes index 1000 and the bottom row moves on to 1001.
        QTest::newRow("working row appears") << "active" << 2 << 2 << 0;
    }
    void rowsDeltaTouchesOnlyWhatChanged()
    {
        QFETCH(QString, change);
        QFETCH(int, reindexed);
        QFETCH(int, movedFromEnd);
        QFETCH(int, changed);
        QJsonArray turns;
        for (int i = 0; i < 500; ++i)
            turns.append(turn(QString("t%1").arg(i),
                              {message("u", "userMessage", "问"), message("a", "agentMessage", "答")}));
        const Snapshot first(QJsonObject{{"turns", turns}});
        TranscriptRows rows;
        rows.update({&first, false, false, false});
        // Measured up front at one height, so the tops after the second update can be computed by
        // a plain product and a row that lost its measurement stands out.
        for (qsizetype i = 0; i < rows.count(); ++i)
            rows.setMeasured(i, 30);

        // The object holds its own value of the array. Changing turns afterwards does not reach
        // it, which is why each branch that edits the turns inserts the array again.
        QJsonObject state{{"turns", turns}};
        if (change == "grow") {
            turns[499] = turn(
                "t499", {message("u", "userMessage", "问"), message("a", "agentMessage", "答，还有更多")});
            state.insert("turns", turns);
        } else if (change == "append") {
            turns.append(
                turn("t500", {message("u", "userMessage", "新"), message("a", "agentMessage", "新答")}));
            state.insert("turns", turns);
        } else if (change == "prepend") {
            QJsonArray older{turn("o1", {message("u", "userMessage", "早")})};
            for (const QJsonValue &value : turns)
                older.append(value);
            state.insert("turns", older);
        } else if (change == "active") {
            state.insert("status", "active");
        }
        const Snapshot second(state);
        const TranscriptRows::Diff diff = rows.update({&second, false, false, false});
        QCOMPARE(diff.reindexed, reindexed);
        QCOMPARE(diff.changed, changed);
        // For "same again" firstMoved equals the row count, which makes the difference 0.
        QCOMPARE(rows.count() - diff.firstMoved, qsizetype(movedFromEnd));
        for (qsizetype i = 0; i < rows.count(); ++i)
            QCOMPARE(rows.indexOf(rows.row(i).key), i);
        // Rows before the first change kept their measured heights and tops.
        for (qsizetype i = 0; i < qMin<qsizetype>(diff.firstMoved, 10); ++i) {
            QVERIFY(!rows.needsMeasure(i));
            QCOMPARE(rows.top(i), TranscriptRows::paddingTop + int(i) * (30 + TranscriptRows::spacing));
        }
    }

    void rowsExtrasInOrder()
    {
        // The "title" key is a number and has no row of its own in the expected list; it must not
        // disturb the rows that do. The second delivery is an empty object and still gets a row,
        // numbered by its place in the array.
        Snapshot snapshot(
            QJsonObject{{"turns", QJsonArray{turn("t", {message("a", "agentMessage", "x")})}},
                        {"status", "active"},
                        {"terminalText", "$ ls"},
                        {"hint", "提示"},
                        {"error", "出错"},
                        {"historyError", "超时"},
                        {"deliveries", QJsonArray{QJsonObject{{"status", "held"}}, QJsonObject{}}},
                        {"title", 5}});
        TranscriptRows rows;
        rows.update({&snapshot, true, true, true});
        QStringList keys;
        for (qsizetype i = 0; i < rows.count(); ++i)
            keys << rows.row(i).key;
        QCOMPARE(keys, (QStringList{"~older", "~newer", "t:a", "~terminalText", "~hint", "~error",
                                    "~historyError", "~delivery.0", "~delivery.1", "~working", "~bottom"}));
        QCOMPARE(rows.row(0).text, QString("loading"));
        // Index 6 is "~historyError", whose text is set behind a fixed prefix. The delivery row
        // after it holds the bare status, which deliveryLabel() turns into words elsewhere in
        // these tests.
        QCOMPARE(rows.row(6).text, QString("历史暂未加载：超时"));
        QCOMPARE(rows.row(7).text, QString("held"));

        // Missing or non-text keys hide their rows; another status hides the working row.
        Snapshot quiet(QJsonObject{{"status", "idle"}, {"hint", 3}, {"deliveries", "x"}});
        // The hint is a number and the deliveries are a string, so neither gives a row. What is
        // left is a single row, the same as for a null snapshot below.
        rows.update({&quiet, false, false, false});
        QCOMPARE(rows.count(), 1);
        rows.update({nullptr, false, false, false});
        QCOMPARE(rows.count(), 1);
    }

    void rowsGeometryAndBinarySearch()
    {
        QJsonArray items;
        for (int i = 0; i < 1000; ++i)
            items.append(message(QString::number(i), i % 2 ? "agentMessage" : "userMessage",
                                 "第 " + QString::number(i)));
        Snapshot snapshot(QJsonObject{{"turns", QJsonArray{turn("t", items)}}});
        TranscriptRows rows;
        rows.update({&snapshot, false, false, false});
        // Has to come before the heights are measured, because a change of width turns measured
        // heights back into estimates.
        rows.setGeometry(600, 1, {});
        for (qsizetype i = 0; i < rows.count(); ++i)
            rows.setMeasured(i, 10 + int(i % 7));
        // Adds up the tops independently of the model, from the top padding on, with one spacing
        // after each row.
        int y = TranscriptRows::paddingTop;
        for (qsizetype i = 0; i < rows.count(); ++i) {
            QCOMPARE(rows.top(i), y);
            QCOMPARE(rows.indexAt(y), i);
            // The gap below a row belongs to that row: the last pixel before the next top still
            // gives index i, and one pixel further would give i + 1.
            QCOMPARE(rows.indexAt(y + rows.height(i) + TranscriptRows::spacing - 1), i);
            y += rows.height(i) + TranscriptRows::spacing;
        }
        // The running sum ends with a spacing behind the last row, where the content has none, so
        // it is taken off before the bottom padding is added.
        QCOMPARE(rows.contentHeight(), y - TranscriptRows::spacing + TranscriptRows::paddingBottom);
        // Positions outside the rows are clamped differently at the two ends: above the first row
        // the answer is row 0, and past the last it is count(), which is not a valid row.
        QCOMPARE(rows.indexAt(-50), 0);
        QCOMPARE(rows.indexAt(y + 1000), rows.count());

        // A new width or typography makes every height an estimate again, keeping the old value.
        QVERIFY(!rows.needsMeasure(3));
        rows.setGeometry(500, 1, {});
        QVERIFY(rows.needsMeasure(3));
        QCOMPARE(rows.height(3), 13);
        // The return value is the change in height, 20 - 13 = 7, against the old value that stood
        // in as the estimate.
        QCOMPARE(rows.setMeasured(3, 20), 7);
        // Rows 4 and 5 lie below the row that grew, so their tops must stay consistent with each
        // other after the new measurement.
        QCOMPARE(rows.top(5), rows.top(4) + rows.height(4) + TranscriptRows::spacing);
    }

    // ---- Reading position rules -----------------------------------------------------------

    void anchorCapture_data()
    {
        // The y values are relative to the top edge of the view: negative means the message starts
        // above it.
        QTest::addColumn<MessagePositions>("positions");
        QTest::addColumn<QString>("id");
        QTest::addColumn<qreal>("y");
        // Here -40 lies above the edge, and of 12 and 300 the smaller is nearest below it. A
        // position of exactly 0 already counts as below.
        QTest::newRow("nearest below the edge")
            << MessagePositions{{"a", -40}, {"b", 12}, {"c", 300}} << "b" << 12.0;
        QTest::newRow("all above: the nearest") << MessagePositions{{"a", -40}, {"b", -10}} << "b" << -10.0;
        QTest::newRow("at the edge") << MessagePositions{{"a", 0}, {"b", 5}} << "a" << 0.0;
        // An empty id in the expected column stands for no anchor at all, so the y beside it is
        // not compared.
        QTest::newRow("empty") << MessagePositions{} << "" << 0.0;
    }
    void anchorCapture()
    {
        QFETCH(MessagePositions, positions);
        QFETCH(QString, id);
        QFETCH(qreal, y);
        const std::optional<TranscriptAnchor> anchor = TranscriptAnchor::capture(positions);
        QCOMPARE(anchor.has_value(), !id.isEmpty());
        if (anchor)
            QCOMPARE(*anchor, (TranscriptAnchor{id, y}));
    }

    void currentMessage_data()
    {
        QTest::addColumn<MessagePositions>("positions");
        QTest::addColumn<QString>("current");
        // The reading line lies at 80. Of the messages at or above it, -200 and 40, the lower one
        // on screen is current, and 300 has not been reached yet.
        QTest::newRow("-200, 40, 300") << MessagePositions{{"a", -200}, {"b", 40}, {"c", 300}} << "b";
        // Nothing has reached the line, so the first message below it is taken instead of none.
        QTest::newRow("120, 300") << MessagePositions{{"b", 120}, {"c", 300}} << "b";
        // The line itself is included: 80 counts as reached and 81 does not.
        QTest::newRow("at the line") << MessagePositions{{"a", 80}, {"b", 81}} << "a";
        QTest::newRow("agent rows do not count") << MessagePositions{{"x", 10}, {"c", 300}} << "c";
        QTest::newRow("none") << MessagePositions{{"x", 10}} << "";
    }
    void currentMessage()
    {
        QFETCH(MessagePositions, positions);
        QFETCH(QString, current);
        // The list names the ids that may become current. "x" is not in it, so it is passed over
        // even at 10, above the line.
        const auto found = TranscriptReading::currentMessage(positions, {"a", "b", "c"});
        QCOMPARE(found.value_or(QString()), current);
    }

    // The row that stays where it is on screen while rows and heights change around it. Rows:
    // the older-messages row, then ten blocks (k0 … k9), each 100 high when measured.
    void placeHolder_data()
    {
        QTest::addColumn<QString>("edge"); // where the top edge is: "top", "in k4" or "at k4"
        QTest::addColumn<bool>("following");
        QTest::addColumn<QString>("anchor");   // its id, anchored at y = 30
        QTest::addColumn<int>("measuredFrom"); // blocks before this one are still estimated
        QTest::addColumn<QString>("key");      // empty: no place holder
        QTest::newRow("following keeps the end instead") << "in k4" << true << "" << 0 << "";
        QTest::newRow("the row at the top edge") << "in k4" << false << "" << 0 << "t:k4";
        QTest::newRow("past the paging row at the top") << "top" << false << "" << 0 << "t:k0";
        // Blocks k0 to k4 are estimates here. k4 starts 10 above the edge, and once measured its
        // lower part would shift, so the fully visible k5 is held in its place.
        QTest::newRow("estimated and cut: the next row") << "in k4" << false << "" << 5 << "t:k5";
        // With its top exactly on the edge, k4 can grow downwards without its own position
        // changing, so an estimate is good enough.
        QTest::newRow("estimated, not cut: itself") << "at k4" << false << "" << 5 << "t:k4";
        QTest::newRow("the anchored block wins") << "in k4" << false << "t:k7" << 0 << "t:k7";
        QTest::newRow("an anchor no longer listed") << "in k4" << false << "t:gone" << 0 << "t:k4";
    }
    void placeHolder()
    {
        QFETCH(QString, edge);
        QFETCH(bool, following);
        QFETCH(QString, anchor);
        QFETCH(int, measuredFrom);
        QFETCH(QString, key);
        QJsonArray items;
        for (int i = 0; i < 10; ++i)
            items.append(message(QString("k%1").arg(i), "agentMessage", "x"));
        const Snapshot snapshot(QJsonObject{{"turns", QJsonArray{turn("t", items)}}});
        TranscriptRows rows;
        rows.update({&snapshot, true, false, false});
        rows.setMeasured(0, 40);
        // Row 0 is the older-messages row, so row i holds block i - 1. The model also adds a
        // bottom row after the ten blocks, which is left unmeasured.
        for (qsizetype i = 1; i <= 10; ++i)
            if (i - 1 >= measuredFrom)
                rows.setMeasured(i, 100);
        // Computed after the measuring above, because the top of k4 depends on the heights before
        // it, estimated or not. "in k4" goes 10 further down, so k4 is cut by the edge.
        const int offset = edge == "top" ? 0 : rows.top(rows.indexOf("t:k4")) + (edge == "in k4" ? 10 : 0);
        const std::optional<TranscriptAnchor> anchored =
            anchor.isEmpty() ? std::nullopt : std::optional(TranscriptAnchor{anchor, 30});
        const auto place = TranscriptReading::placeHolder(rows, offset, following, anchored);
        QCOMPARE(place.has_value(), !key.isEmpty());
        if (!place)
            return;
        QCOMPARE(place->key, key);
        // An anchored block keeps the 30 stored in its anchor, whatever its present top is.
        // Otherwise the position follows from the rows: for k4 cut by the edge it is -10.
        QCOMPARE(place->screen, key == anchor ? 30 : rows.top(rows.indexOf(key)) - offset);
    }

    void labelTables_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::newRow("submitted") << "submitted"
                                   << "已提交，等待桌面处理";
        QTest::newRow("held") << "held"
                              << "等待桌面批准";
        QTest::newRow("denied") << "denied"
                                << "桌面已拒绝";
        QTest::newRow("expired") << "expired"
                                 << "消息已过期";
        QTest::newRow("recorded") << "recorded"
                                  << "消息已进入原会话";
        QTest::newRow("delivered") << "delivered"
                                   << "已送达桌面";
        QTest::newRow("uncertain") << "uncertain"
                                   << "提交未确认，请核对原会话";
        QTest::newRow("empty") << ""
                               << "消息状态待确认";
        // Matching is exact, so a capital letter is enough to get the same fallback label as an
        // empty status.
        QTest::newRow("other case") << "Delivered"
                                    << "消息状态待确认";
    }
    void labelTables()
    {
        QFETCH(QString, status);
        QFETCH(QString, label);
        QCOMPARE(TranscriptRowFactory::deliveryLabel(status), label);
    }

    void toolNames_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("command") << "commandExecution"
                                 << "运行命令"
                                 << "terminal";
        QTest::newRow("file change") << "fileChange"
                                     << "文件变更"
                                     << "doc.badge.gearshape";
        QTest::newRow("function output") << "functionCallOutput"
                                         << "工具结果"
                                         << "terminal";
        QTest::newRow("sleep") << "sleep"
                               << "等待"
                               << "terminal";
        QTest::newRow("reasoning") << "reasoning"
                                   << "思考过程"
                                   << "terminal";
        // A type without an entry is shown by its own name, so a new kind of tool still gets a
        // readable heading together with the default symbol.
        QTest::newRow("unknown: the type itself") << "webSearch"
                                                  << "webSearch"
                                                  << "terminal";
    }
    void toolNames()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(QString, symbol);
        QCOMPARE(MessageView::toolName(type), name);
        QCOMPARE(MessageView::toolSymbol(type), symbol);
    }

    void toolCountLine_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("summary");
        // The types are mixed on purpose: counting goes by kind and not by runs of neighbours.
        // "reasoning" and the unknown "x" share the last group, and the parts come out in the
        // order commands, changes, others.
        QTest::newRow("3 commands, 1 change, 2 others")
            << QStringList{"commandExecution", "fileChange",       "commandExecution",
                           "reasoning",        "commandExecution", "x"}
            << "运行了 3 个命令 · 1 次文件变更 · 2 项执行记录";
        // A group with a count of zero is left out together with its separator, so a lone record
        // gives one part and an empty list gives an empty string.
        QTest::newRow("one reasoning") << QStringList{"reasoning"} << "1 项执行记录";
        QTest::newRow("two changes") << QStringList{"fileChange", "fileChange"} << "2 次文件变更";
        QTest::newRow("one sleep") << QStringList{"sleep"} << "1 项执行记录";
        QTest::newRow("twelve commands") << QStringList(12, "commandExecution") << "运行了 12 个命令";
        QTest::newRow("none") << QStringList{} << "";
    }
    void toolCountLine()
    {
        QFETCH(QStringList, types);
        QFETCH(QString, summary);
        QList<ChatItem> items;
        for (qsizetype i = 0; i < types.size(); ++i)
            items << item(QString::number(i), types[i]);
        QCOMPARE(ToolSummary::summary(items), summary);
    }

    void toolRunShowsOutputOrHistoryNote()
    {
        // The first text is its own type in brackets, which stands for a record without details
        // and gives the note. The second names a different type than its own, so it is taken as
        // real output and shown literally.
        ToolSummary summary({item("1", "commandExecution", "[commandExecution]"),
                             item("2", "commandExecution", "[fileChange]"), item("3", "sleep", "")});
        QVERIFY(!summary.isExpanded());
        QVERIFY(!summary.disclosure()->content()); // nothing built while collapsed
        // Must come before the search for children, since the output widgets do not exist until
        // the run is expanded.
        summary.setExpanded(true);
        const auto outputs = summary.findChildren<ToolOutput *>();
        QCOMPARE(outputs.size(), 2);
        QCOMPARE(outputs[0]->toPlainText(), QString("[fileChange]"));
        bool noted = false;
        for (QLabel *label : summary.findChildren<QLabel *>())
            noted |= label->text() == "此条历史记录尚无详情；连接程序升级后重新打开会话即可加载。";
        QVERIFY(noted);
    }

    void toolOutputStaysBounded()
    {
        // A 5 MB line is cut for display; tall output scrolls inside 260 pt.
        const QString huge(5 * 1024 * 1024, QLatin1Char('x'));
        const QString shown = ToolOutput::displayed(huge);
        // The extra character is the ellipsis that marks the cut, checked on the next line.
        QCOMPARE(shown.size(), ToolOutput::lineLimit + 1);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QStringList lines;
        for (int i = 0; i < 500; ++i)
            lines << QString("line %1").arg(i);
        // 500 lines would be far taller than the cap, so the widget stops growing there. Long
        // lines are not wrapped, which keeps one line of output on one line of the display.
        ToolOutput output(lines.join('\n'));
        QCOMPARE(output.height(), ToolOutput::maximumHeight);
        QCOMPARE(output.lineWrapMode(), QPlainTextEdit::NoWrap);
        // Text within the limits passes through unchanged, and the blank line between the two
        // others is kept.
        QCOMPARE(ToolOutput::displayed("a\n\nb"), QString("a\n\nb"));
    }

    void deliveredMessagesFold_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("folds");
        QTest::addColumn<int>("folded");
        QTest::addColumn<int>("unfolded");
        const QString envelope =
            "<heartbeat><automation_id>a1</automation_id><current_time_iso>2026-12-12T06:00:00Z"
            "</current_time_iso><instructions>%1</instructions></heartbeat>";
        QStringList ten;
        for (int i = 1; i <= 10; ++i)
            ten << QString("第 %1 行").arg(i);
        QTest::newRow("ten lines") << envelope.arg(ten.join('\n')) << true << 3 << 10;
        // The folded and the full view both show one line, but the toggle is there all the same:
        // it depends on the message having been delivered by an automation, not on its length.
        QTest::newRow("one line keeps the toggle") << envelope.arg("只有一行") << true << 1 << 1;
        QTest::newRow("plain message") << ten.join('\n') << false << 10 << 10;
    }
    void deliveredMessagesFold()
    {
        QFETCH(QString, text);
        QFETCH(bool, folds);
        QFETCH(int, folded);
        QFETCH(int, unfolded);
        UserMessageBody body(item("u", "userMessage", text));
        body.resize(400, 400);
        // Works out the visible lines from the limit and the real line count, since a limit of 3
        // on one line of text still shows 1. A limit of 0 or less means no limit. The width is
        // that of the body, so the count matches its layout.
        const auto shownLines = [&body] {
            const int max = body.text()->maximumLines();
            const int lines = body.text()->lineCount(400);
            return max > 0 ? qMin(max, lines) : lines;
        };
        // An ordinary message has no toggle at all, so the pointer is null and the checks below
        // must not be reached.
        QCOMPARE(bool(body.toggle()), folds);
        QCOMPARE(shownLines(), folded);
        if (!folds)
            return;
        QCOMPARE(body.toggle()->text(), QString("显示更多"));
        QCOMPARE(body.originText(), QString("由已安排任务发送"));
        // The envelope's tags must not leak into the text; what is shown is the content of its
        // instructions.
        QVERIFY(!body.text()->text().contains("heartbeat"));
        const int before = body.heightForWidth(400);
        body.toggle()->click();
        QCOMPARE(body.toggle()->text(), QString("收起"));
        QCOMPARE(body.toggle()->accessibleDescription(), QString("已展开"));
        QCOMPARE(shownLines(), unfolded);
        QCOMPARE(body.heightForWidth(400) > before, unfolded > folded);
    }

    // ---- Scroll controller ----------------------------------------------------------------

    void controllerFollowsTheEndWithinHalfAPoint()
    {
        FakeArea area;
        TranscriptScrollController controller;
        // The height comes through a callback instead of the scroll bar's range, which lets a test
        // report fractions of a point that an integer range cannot hold. The controller follows
        // the end unless told otherwise.
        controller.attach(&area, [&area] { return area.content; });
        QSignalSpy passes(&controller, &TranscriptScrollController::passed);
        QTRY_COMPARE_WITH_TIMEOUT(area.verticalScrollBar()->value(), area.end(), 30000);

        area.content += 300;
        // No request is made here: the change of range alone has to bring the view back to the
        // end.
        area.sync();
        QTRY_COMPARE_WITH_TIMEOUT(area.verticalScrollBar()->value(), area.end(), 30000);
        const int before = int(passes.size());
        controller.scheduleLatest();
        // An explicit request leads to a pass even when the view is already at the end, so the
        // signal can be relied on after a request while following.
        QTRY_COMPARE_WITH_TIMEOUT(passes.size(), before + 1, 30000);
        QCOMPARE(area.verticalScrollBar()->value(), area.end());

        // Not following and nothing recorded: no pass is queued.
        controller.setFollowing(false);
        controller.scheduleLatest();
        // Can be checked at once, without waiting, because a request either marks a pass as
        // scheduled or returns without doing so.
        QVERIFY(!controller.isScheduled());
    }

    void controllerCoalescesOneTurnIntoOnePass()
    {
        FakeArea area;
        TranscriptScrollController controller;
        controller.attach(&area, [&area] { return area.content; });
        // Lets the pass started by attach() finish before the spy is connected, so that it is not
        // counted with those of the loop.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isScheduled(), 30000);
        QSignalSpy passes(&controller, &TranscriptScrollController::passed);
        // The loop never returns to the event loop, so its 300 triggers fall into one turn: the
        // pass already queued has to absorb the rest.
        for (int i = 0; i < 100; ++i) {
            area.content += 3;
            area.sync();                           // range changes
            area.verticalScrollBar()->setValue(i); // offset changes
            controller.scheduleLatest();           // explicit requests
        }
        QCoreApplication::processEvents();
        QCOMPARE(passes.size(), 1);
    }

    void controllerPrependAndAdjust()
    {
        FakeArea area;
        TranscriptScrollController controller;
        // Set before attach(), or the first pass would take the view to the end and away from the
        // position chosen below.
        controller.setFollowing(false);
        controller.attach(&area, [&area] { return area.content; });
        area.verticalScrollBar()->setValue(100);
        // Stores the content height and the offset before older messages arrive. The growth is
        // later measured against this pair, so it has to be taken before the content changes.
        controller.recordPrepend();
        QCOMPARE(controller.prepend()->height, 2000.0);
        QCOMPARE(controller.prepend()->y, 100.0);
        area.content += 800;
        area.sync();
        // The content grew from 2000 to 2800 above the reader, so the offset moves by the same
        // 800, from 100 to 900, and the same text stays in view.
        QTRY_COMPARE_WITH_TIMEOUT(area.verticalScrollBar()->value(), 900, 30000);
        controller.clearPrepend();

        area.verticalScrollBar()->setValue(area.end() - 20);
        // adjust() acts at once and stays inside the range: end - 20 + 50 would be 30 too far and
        // stops at the end, and 100 - 500 stops at 0 below.
        controller.adjust(50);
        QCOMPARE(area.verticalScrollBar()->value(), area.end());
        area.verticalScrollBar()->setValue(100);
        controller.adjust(-500);
        QCOMPARE(area.verticalScrollBar()->value(), 0);
    }

    void controllerTolerance_data()
    {
        QTest::addColumn<qreal>("distance");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("0.4 pt away") << 0.4 << false;
        QTest::newRow("0.6 pt away") << 0.6 << true;
    }
    void controllerTolerance()
    {
        QFETCH(qreal, distance);
        QFETCH(bool, scrolls);
        FakeArea area;
        area.verticalScrollBar()->setValue(area.end());
        // Taken before the controller is attached, since the pass can raise the scroll bar's
        // maximum and end() would then answer with the new one.
        const int end = area.end();
        // Content a fraction of a point longer than the scroll bar can show.
        TranscriptScrollController controller;
        controller.attach(&area, [&area, distance] { return area.content + distance; });
        QCoreApplication::processEvents();
        // A distance of 0.4 is within the half point of tolerance and leaves the value alone,
        // while 0.6 rounds up to one whole step. Qt would clamp a value to the old maximum, so
        // reaching end + 1 means the range was extended first.
        QCOMPARE(area.verticalScrollBar()->value(), scrolls ? end + 1 : end);
    }

    // ---- Scroll bar -------------------------------------------------------------------------

    // The view sets the page step and the range and then puts the value back at the end at each
    // delta: the bar repaints when its handle moves by a pixel, never for steps that leave it where
    // it was, following or reading above. A repaint of the viewport is the barrier: a paint the
    // bar owed would come in the same frame.
    void scrollBarRepaintsWhenItsHandleMoves_data()
    {
        QTest::addColumn<bool>("following");
        QTest::newRow("following") << true;
        QTest::newRow("reading at the top") << false;
    }
    void scrollBarRepaintsWhenItsHandleMoves()
    {
        QFETCH(bool, following);
        FakeArea area;
        // The area takes ownership of the new bar and replaces its own, so the pointer used below
        // must be fetched after this line.
        area.setVerticalScrollBar(new TranscriptScrollBar);
        // With the handle already at its minimum length, the growth in the loop cannot shorten it
        // further, which leaves its position as the only thing that could change.
        area.content = 400000; // the handle at its shortest
        area.sync();
        QScrollBar *bar = area.verticalScrollBar();
        bar->setValue(following ? area.end() : 0);
        PaintCounts paints;
        bar->installEventFilter(&paints);
        area.viewport()->installEventFilter(&paints);
        // The first paint has to be over before counting starts, or it would be mistaken for one
        // caused by a step.
        QTRY_VERIFY_WITH_TIMEOUT(paints.count.value(bar) > 0, 30000);
        // Asks for a repaint of the viewport and waits until it has happened. The old count is
        // read first, so an earlier paint cannot satisfy the wait.
        const auto frame = [&] {
            const int viewport = paints.count.value(area.viewport());
            area.viewport()->update();
            QTRY_VERIFY_WITH_TIMEOUT(paints.count.value(area.viewport()) > viewport, 30000);
        };
        // One empty frame flushes any paint still owed from the setup, before the baseline is
        // read.
        frame();
        const int painted = paints.count.value(bar);
        for (int step = 0; step < 20; ++step) {
            area.content += 200;
            area.sync();
            // Growing the range leaves the old value 200 short of the end, and this puts it back.
            // When reading at the top the value stays 0 and needs no correction.
            if (following)
                bar->setValue(area.end());
            frame();
        }
        QCOMPARE(paints.count.value(bar), painted);

        // A handle that moves repaints in the frame that moves it.
        bar->setValue(following ? area.end() / 2 : area.end());
        frame();
        QCOMPARE(paints.count.value(bar), painted + 1);
        // And so does a handle that changes its length.
        area.content = 1000;
        area.sync();
        frame();
        QCOMPARE(paints.count.value(bar), painted + 2);
    }

    void wheelIntentReportsDirectionOverTheAreaOnly()
    {
        QWidget window;
        window.resize(400, 400);
        QWidget watched(&window);
        watched.setGeometry(0, 0, 400, 200);
        QWidget other(&window);
        other.setGeometry(0, 200, 400, 200);
        window.show();
        QList<bool> reported;
        ScrollIntentObserver observer(&watched, [&reported](bool up) { reported << up; });
        // The vertical part of the angle delta carries the direction: positive means up and is
        // reported as true. sendEvent() delivers before it returns, so the list is complete
        // without running the event loop.
        const auto wheel = [](QWidget *target, QPoint delta) {
            const QPoint local(10, 10);
            QWheelEvent event(local, target->mapToGlobal(local), QPoint(), delta, Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &event);
        };
        wheel(&watched, {0, 120});
        wheel(&watched, {0, -120});
        wheel(&watched, {120, 0}); // sideways only
        wheel(&other, {0, 120});   // outside the area
        QCOMPARE(reported, (QList<bool>{true, false}));
    }

    // ---- Timeline -------------------------------------------------------------------------

    void timelineSlots_data()
    {
        QTest::addColumn<qreal>("height");
        QTest::addColumn<int>("count");
        QTest::addColumn<qreal>("slot");
        // A slot is the height divided by the count but at most 20: 400 / 1 is capped to 20, and
        // 400 / 100 gives 4.
        QTest::newRow("one in 400") << 400.0 << 1 << 20.0;
        QTest::newRow("100 in 400") << 400.0 << 100 << 4.0;
        QTest::newRow("1000 in 1000") << 1000.0 << 1000 << 1.0;
        // No messages would mean a division by zero, so the full slot size is the answer.
        QTest::newRow("none") << 400.0 << 0 << 20.0;
    }
    void timelineSlots()
    {
        QFETCH(qreal, height);
        QFETCH(int, count);
        QFETCH(qreal, slot);
        QCOMPARE(ConversationTimeline::slot(height, count), slot);
    }

    void timelineFitsManyMessagesIntoItsStrip()
    {
        ConversationTimeline timeline;
        timeline.resize(24, 400);
        QList<ChatItem> items;
        for (int i = 0; i < 1000; ++i)
            items << item(QString::number(i), "userMessage", "问题");
        // 1000 messages in a strip of 400 get slots of 0.4, less than a pixel each, so several
        // markers share one pixel row.
        timeline.setItems(items);
        QCOMPARE(timeline.messages().size(), 1000);
        // Every marker lies inside the strip, and both ends can be reached.
        QVERIFY(timeline.markerCentre(0) >= 0);
        QVERIFY(timeline.markerCentre(999) <= 400);
        QCOMPARE(timeline.markerAt(0.1), 0);
        // 399.9 / 0.4 is 999.75, which falls into the last slot, index 999.
        QCOMPARE(timeline.markerAt(399.9), 999);
        QSignalSpy jumps(&timeline, &ConversationTimeline::jump);
        QTest::mouseClick(&timeline, Qt::LeftButton, {}, QPoint(5, 0));
        QCOMPARE(jumps.size(), 1);
        QCOMPARE(jumps.first().first().toString(), QString("0"));

        // Few messages keep the formula: 20 pt slots centred in the strip.
        timeline.setItems(items.mid(0, 2));
        // Two slots of 20 take 40 of the 400, so they start at 180 and their centres are 190 and
        // 210. A position of 170 is above the first slot and hits no marker.
        QCOMPARE(timeline.markerCentre(0), 190.0);
        QCOMPARE(timeline.markerCentre(1), 210.0);
        QCOMPARE(timeline.markerAt(170), -1);
    }

    // The strip keeps its markers as drawn while nothing they show changes: after a run of
    // changes (messages added and replaced, the current and hovered message, the palette) it
    // shows what a strip given the last state at once shows.
    void timelineDrawsWhatItsStateShows()
    {
        QList<ChatItem> items;
        for (int i = 0; i < 300; ++i)
            items << item(QString::number(i), "userMessage", "问题");
        // Renders the strip over a white ground, so pixels it leaves untouched are the same in
        // each image and two images can be compared directly.
        const auto shown = [](ConversationTimeline &timeline) {
            QImage image(timeline.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            timeline.render(&image);
            return image;
        };
        ConversationTimeline changed;
        changed.resize(24, 400);
        changed.setItems(items.mid(0, 100));
        // The renderings between the changes matter even though their images are thrown away: each
        // gives the strip a drawing to keep, which the next change must then invalidate.
        shown(changed);
        changed.setSelectedID(QString("20"));
        shown(changed);
        changed.setItems(items);
        changed.setHovered(QString("250"));
        shown(changed);
        changed.setSelectedID(QString("120"));
        // Ends the hover, so the last state has a selected message, the full list and the dark
        // palette, which is what the second strip is given.
        changed.setHovered(std::nullopt);
        QPalette dark = changed.palette();
        dark.setColor(QPalette::WindowText, Qt::darkRed);
        changed.setPalette(dark);
        const QImage last = shown(changed);
        // Drawing again without a change must give the same pixels.
        QCOMPARE(shown(changed), last);

        ConversationTimeline fresh;
        fresh.resize(24, 400);
        fresh.setPalette(dark);
        fresh.setItems(items);
        fresh.setSelectedID(QString("120"));
        QCOMPARE(last, shown(fresh));
        changed.setSelectedID(QString("121"));
        // Shows that the comparison can fail: moving the selection by one marker has to be
        // visible, or equal images would prove nothing.
        QVERIFY(shown(changed) != last);
    }

    // The strip from the keyboard: it starts on the message being read, arrows and Home, End,
    // Page Up and Page Down move between markers within bounds, Enter and Space jump, Escape
    // closes the preview.
    void timelineFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("selected"); // the message being read, "" for none
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<QStringList>("jumps");
        QTest::newRow("starts on the current message") << "u3" << QList<int>{} << "u3" << QStringList{};
        QTest::newRow("else on the newest") << "" << QList<int>{} << "u25" << QStringList{};
        QTest::newRow("up and down") << "u3" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << "u4"
                                     << QStringList{};
        QTest::newRow("left and right")
            << "u3" << QList<int>{Qt::Key_Left, Qt::Key_Left, Qt::Key_Right} << "u2" << QStringList{};
        QTest::newRow("stops at the first")
            << "u2" << QList<int>{Qt::Key_Up, Qt::Key_Up, Qt::Key_Up} << "u1" << QStringList{};
        QTest::newRow("stops at the last") << "" << QList<int>{Qt::Key_Down} << "u25" << QStringList{};
        QTest::newRow("home and end") << "u9" << QList<int>{Qt::Key_Home} << "u1" << QStringList{};
        QTest::newRow("end") << "u9" << QList<int>{Qt::Key_End} << "u25" << QStringList{};
        // A page is ten markers: u3 goes to u13, then u23, and back to u13. From u3 a page up
        // would land before the start and stops at u1.
        QTest::newRow("pages") << "u3" << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp}
                               << "u13" << QStringList{};
        QTest::newRow("page past the ends") << "u3" << QList<int>{Qt::Key_PageUp} << "u1" << QStringList{};
        QTest::newRow("enter jumps") << "u3" << QList<int>{Qt::Key_Down, Qt::Key_Return} << "u4"
                                     << QStringList{"u4"};
        // Each jump names the marker focused at that moment: u3 for the first key, then u2 after
        // the step up. Jumping does not move the focus.
        QTest::newRow("keypad enter and space jump")
            << "u3" << QList<int>{Qt::Key_Enter, Qt::Key_Up, Qt::Key_Space} << "u2"
            << QStringList{"u3", "u2"};
    }
    void timelineFromTheKeyboard()
    {
        QFETCH(QString, selected);
        QFETCH(QList<int>, keys);
        QFETCH(QString, focused);
        QFETCH(QStringList, jumps);
        QWidget window;
        auto *before = new QPushButton("前", &window);
        auto *timeline = new ConversationTimeline(&window);
        timeline->setGeometry(0, 40, 24, 400);
        QList<ChatItem> items;
        // Questions and answers alternate, but the focus moves between user messages alone: one
        // key down from u3 reaches u4 and not a3.
        for (int i = 1; i <= 25; ++i)
            items << item(QString("u%1").arg(i), "userMessage", QString("问题 %1").arg(i))
                  << item(QString("a%1").arg(i), "agentMessage", QString("回答 %1").arg(i));
        timeline->setItems(items);
        if (!selected.isEmpty())
            timeline->setSelectedID(selected);
        window.show();
        QApplication::setActiveWindow(&window);
        // Keyboard focus needs an active window, so the Tab below would have no dependable effect
        // before this.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        // The button was created first, so Tab leads from it to the strip. Arriving this way is
        // what places the focus on a starting marker.
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(timeline->hasFocus());
        QSignalSpy jumped(timeline, &ConversationTimeline::jump);
        for (int key : keys)
            QTest::keyClick(timeline, Qt::Key(key));
        // Compared after the keys have been sent; with an empty key list it is the starting marker
        // itself.
        QCOMPARE(timeline->focusedID(), std::optional<QString>(focused));
        QStringList ids;
        for (const QList<QVariant> &arguments : jumped)
            ids << arguments.first().toString();
        QCOMPARE(ids, jumps);
        if (jumps.isEmpty()) {
            // The focus marker's message is previewed, and Escape closes the preview.
            QVERIFY(timeline->preview() && timeline->preview()->isVisible());
            QCOMPARE(timeline->preview()->title(), QString(focused).replace("u", "问题 "));
            QCOMPARE(timeline->preview()->reply(),
                     std::optional<QString>(QString(focused).replace("u", "回答 ")));
            QTest::keyClick(timeline, Qt::Key_Escape);
            QVERIFY(!timeline->preview()->isVisible());
            // At the last marker this key cannot move the focus, yet it still has to bring the
            // closed preview back.
            QTest::keyClick(timeline, Qt::Key_Down);
            QVERIFY(timeline->preview()->isVisible());
        }
        // Leaving the strip closes its preview; an empty strip is no stop for Tab.
        before->setFocus();
        // The preview may not exist at all in the cases that jump, so a null pointer is accepted
        // as closed.
        QVERIFY(!timeline->preview() || !timeline->preview()->isVisible());
        timeline->setItems({});
        QCOMPARE(timeline->focusPolicy(), Qt::NoFocus);
    }

    void timelinePreviewTexts()
    {
        ChatItem delivered =
            item("d", "userMessage",
                 "<codex_delegation><source_thread_id>0123456789abcdef0123456789abcdef0123</source_thread_id>"
                 "<input>整理发布说明</input></codex_delegation>");
        QList<ChatItem> items{item("u1", "userMessage", "问题一"),
                              item("c", "commandExecution", "ls"),
                              item("e", "agentMessage", ""),
                              item("a", "agentMessage", "回答一"),
                              item("u2", "userMessage", ""),
                              item("u3", "userMessage", "问题三"),
                              delivered};
        // The search runs forward from the question, passes over the command and the agent message
        // with no text, and stops at the first answer that has some.
        QCOMPARE(ConversationTimeline::reply(items, "u1"), std::optional<QString>("回答一"));
        QCOMPARE(ConversationTimeline::reply(items, "u2"), std::nullopt); // the next user message comes first
        // An id that is not in the list gives no reply, the same result as a question without an
        // answer.
        QCOMPARE(ConversationTimeline::reply(items, "zz"), std::nullopt);
        // Index 4 is the user message with an empty text, which gets a fixed title in its place.
        QCOMPARE(ConversationTimeline::previewTitle(items[4]), QString("图片消息"));
        QCOMPARE(ConversationTimeline::previewTitle(items[5]), QString("问题三"));
        // For a delegated message the title is the content of its input element, without the
        // envelope or the source id.
        QCOMPARE(ConversationTimeline::previewTitle(delivered), QString("整理发布说明"));

        ConversationTimeline timeline;
        timeline.resize(24, 400);
        timeline.show();
        timeline.setItems(items);
        timeline.setHovered(QString("u1"));
        QVERIFY(timeline.preview() && timeline.preview()->isVisible());
        QCOMPARE(timeline.preview()->title(), QString("问题一"));
        QCOMPARE(timeline.preview()->reply(), std::optional<QString>("回答一"));
        QSignalSpy jumps(&timeline, &ConversationTimeline::jump);
        // Jumping from the preview also ends the hover that opened it, so both the hovered id and
        // the visible preview are gone afterwards.
        timeline.preview()->jumpButton()->click();
        QCOMPARE(jumps.size(), 1);
        QVERIFY(!timeline.hoveredID());
        QVERIFY(!timeline.preview()->isVisible());
    }
};

// The tests create widgets, so this main function has to set up a QApplication. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestTranscriptPieces)
#include "tst_transcriptpieces.moc"
