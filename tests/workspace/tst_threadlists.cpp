/*
 * Checks the plain functions and small value classes behind the sidebar: which threads a list
 * shows and under which caption, how back and forward move through visits, what a running job's
 * label says, and what a rename or section change sends. Threads are built from JSON objects by
 * one helper, so a case states just the fields it depends on. Most checks are table-driven: a
 * _data slot fills rows of input and expected result, and Qt Test runs the slot of the same name
 * once for each row. No fixture state is shared, so the slots can run alone or in a different
 * order.
 */
#include "model/ActivityRow.h"
#include "workspace/JobLabel.h"
#include "workspace/ThreadEdit.h"
#include "workspace/ThreadLists.h"
#include "workspace/VisitHistory.h"

#include <QJsonArray>
#include <QTest>

// The sidebar's derived lists, the visit history, job labels and the edit panel's fields.
class TestThreadLists : public QObject
{
    Q_OBJECT

    static Conversation row(const QString &id, const QString &title = QString(),
                            const QJsonObject &extra = {})
    {
        // The id goes in after the copy of extra, so it replaces an "id" that extra may hold. An
        // empty title leaves the key out altogether instead of storing an empty string.
        QJsonObject object = extra;
        object.insert("id", id);
        if (!title.isEmpty())
            object.insert("title", title);
        return Conversation(object);
    }
    static QStringList ids(const QList<Conversation> &rows)
    {
        QStringList result;
        for (const Conversation &r : rows)
            result << r.id;
        return result;
    }
    static QStringList keys(const VisitHistory &history)
    {
        QStringList result;
        for (const Visit &v : history.visits())
            result << v.row.id;
        return result;
    }

private Q_SLOTS:
    // Each step is "open X" or "back"/"forward"; the result is the history with the current
    // visit in brackets.
    void visitHistory_data()
    {
        // The column names and types here have to match the QFETCH lines of visitHistory(); Qt
        // Test looks them up by name at run time, so a mismatch fails the run, not the build.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("canBack");
        QTest::addColumn<bool>("canForward");
        QTest::newRow("empty") << QStringList{} << "" << false << false;
        QTest::newRow("one") << QStringList{"A"} << "[A]" << false << false;
        // Recording the thread that is already current adds no visit. The next row shows that the
        // comparison is with the current visit only: A after B is a new entry although A is in the
        // list already.
        QTest::newRow("same twice") << QStringList{"A", "A"} << "[A]" << false << false;
        QTest::newRow("A B A") << QStringList{"A", "B", "A"} << "A B [A]" << true << false;
        // Two steps back from C put the current visit on A. Recording D there drops B and C, which
        // lay ahead, so there is nothing left to go forward to.
        QTest::newRow("back twice then D")
            << QStringList{"A", "B", "C", "back", "back", "D"} << "A [D]" << true << false;
        QTest::newRow("back and forward add nothing")
            << QStringList{"A", "B", "C", "back", "forward", "back"} << "A [B] C" << true << true;
        // With one visit there is nowhere to go: step() gives nothing and the index stays on A.
        // The next row checks the same at the other end.
        QTest::newRow("back past the start") << QStringList{"A", "back", "back"} << "[A]" << false << false;
        QTest::newRow("forward past the end") << QStringList{"A", "B", "forward"} << "A [B]" << true << false;
    }
    void visitHistory()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        QFETCH(bool, canBack);
        QFETCH(bool, canForward);
        VisitHistory history;
        QString opened; // what a back/forward step asked to open
        for (const QString &step : steps) {
            if (step == "back" || step == "forward") {
                // step() moves the index itself and hands back the visit it landed on, or nothing
                // at either end, in which case there is no thread to open and nothing to record.
                if (const auto visit = history.step(step == "back" ? -1 : 1)) {
                    opened = visit->row.id;
                    // Opening the visited thread fires the visit trigger, which records nothing.
                    QVERIFY(!history.record(visit->row, visit->device));
                }
            } else {
                // All steps use one device, so here visits differ by thread id alone; telling
                // devices apart is checked in the next test.
                history.record(row(step), "d1");
            }
        }
        // Writes the history out as the table does: after A, B, C and one step back the index is
        // 1, which gives "A [B] C". With no visits the join gives an empty string, as the "empty"
        // row expects.
        QStringList shown;
        for (int i = 0; i < history.visits().size(); ++i)
            shown << (i == history.index() ? "[" + history.visits().at(i).row.id + "]"
                                           : history.visits().at(i).row.id);
        QCOMPARE(shown.join(' '), expected);
        QCOMPARE(history.canGoBack(), canBack);
        QCOMPARE(history.canGoForward(), canForward);
        // An index of -1 and an empty history go together; neither may occur without the other.
        QCOMPARE(history.index() == -1, history.visits().isEmpty());
    }

    void visitHistoryKeepsFortyAndTellsDevicesApart()
    {
        VisitHistory history;
        // Threads 0 to 40 are 41 visits, one over the limit of 40. The oldest, "0", is dropped, so
        // "1" comes first and the current visit is the last one, at index 39.
        for (int i = 0; i < 41; ++i)
            history.record(row(QString::number(i)), "d1");
        QCOMPARE(history.visits().size(), 40);
        QCOMPARE(history.index(), 39);
        QCOMPARE(history.visits().first().row.id, "1");
        // The same thread id on another computer is another visit.
        QVERIFY(history.record(row("40"), "d2"));
        // A visit's key is device id, a bar, then thread id. That is why thread 40 on d2 was
        // recorded although thread 40 on d1 was the current visit.
        QCOMPARE(history.visits().last().key(), "d2|40");
        history.clear();
        QCOMPARE(history.index(), -1);
        QVERIFY(!history.canGoBack());
    }

    void filtered_data()
    {
        // The rows carry no agent field: a thread belongs to Claude through the "claude:" prefix
        // of its id, and ids without it count as Codex.
        QTest::addColumn<Agent>("provider");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("codex, no search") << Agent::Codex
                                          << "" << QStringList{"a", "b", "c"};
        QTest::newRow("claude") << Agent::Claude
                                << "" << QStringList{"claude:x"};
        QTest::newRow("case ignored") << Agent::Codex
                                      << "readme" << QStringList{"a"};
        // The Claude thread has the same title, "Fix README", so only the provider check keeps it
        // out of this result.
        QTest::newRow("other agent not listed") << Agent::Codex
                                                << "README" << QStringList{"a"};
        // The search text is not trimmed: a space matches the two Codex titles that contain one
        // and leaves out "构建", which has none.
        QTest::newRow("a single space") << Agent::Codex
                                        << " " << QStringList{"a", "c"};
        // Thread a has the project name "proj", yet nothing is found, because this list is
        // searched by title. The activity list further down does search project names.
        QTest::newRow("ids and projects not searched") << Agent::Codex
                                                       << "proj" << QStringList{};
        // The search text is matched literally, so "<" has no special meaning.
        QTest::newRow("markup is text") << Agent::Codex
                                        << "<img" << QStringList{"c"};
    }
    void filtered()
    {
        QFETCH(Agent, provider);
        QFETCH(QString, search);
        QFETCH(QStringList, expected);
        const QList<Conversation> threads{row("a", "Fix README", {{"projectName", "proj"}}), row("b", "构建"),
                                          row("claude:x", "Fix README"),
                                          row("c", "<img src=file:///etc/passwd> 标题")};
        QCOMPARE(ids(threadlists::filtered(threads, provider, search)), expected);
    }

    void groups_data()
    {
        QTest::addColumn<QStringList>("projects"); // thread projects, "" = none
        QTest::addColumn<QStringList>("known");    // Store.projects names
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sorted, unique")
            << QStringList{"b", "a", "b"} << QStringList{"a"} << QStringList{"a", "b"};
        // A thread with an empty project name falls under the caption "其他会话".
        QTest::newRow("no project") << QStringList{""} << QStringList{} << QStringList{"其他会话"};
        QTest::newRow("known project without threads")
            << QStringList{} << QStringList{"岚驿"} << QStringList{"岚驿"};
        // U+1F600 sorts after U+FF21 by scalar value, though its UTF-16 units (D83D ...) are lower.
        QTest::newRow("scalar order, not UTF-16")
            << QStringList{"\U0001F600", "\uFF21"} << QStringList{} << QStringList{"\uFF21", "\U0001F600"};
        // Plain code point order: B is U+0042, b is U+0062 and á is U+00E1. A locale-aware sort
        // would place á next to a, before both.
        QTest::newRow("no locale collation")
            << QStringList{"b", "B", "á"} << QStringList{} << QStringList{"B", "b", "á"};
        // "é" precomposed and "e" + combining acute are one name.
        QTest::newRow("canonical duplicates") << QStringList{"caf\u00e9", "cafe\u0301"} << QStringList{"cafe"}
                                              << QStringList{"cafe", "caf\u00e9"};
        // A known project with an empty name keeps that empty name. The caption "其他会话" is for
        // threads without a project and is not applied to project records.
        QTest::newRow("nameless known project") << QStringList{} << QStringList{""} << QStringList{""};
    }
    void groups()
    {
        QFETCH(QStringList, projects);
        QFETCH(QStringList, known);
        QFETCH(QStringList, expected);
        QList<Conversation> threads;
        // The index serves as id so that threads sharing a project are still distinct threads.
        for (int i = 0; i < projects.size(); ++i)
            threads << row(QString::number(i), "t", {{"projectName", projects.at(i)}});
        QList<QJsonObject> records;
        for (const QString &name : known)
            records << QJsonObject{{"name", name}};
        QCOMPARE(threadlists::groups(threads, records), expected);
    }

    void pinnedAndSectionedThreadsGiveNoGroup()
    {
        // Each thread tests one rule. p is pinned and has a section, and pinned wins: it is
        // missing from the section's rows. s has a section and so leaves its project group. e has
        // an empty section id, which counts as no section. n has the text "true" for is_pinned,
        // which is not the boolean and does not pin it.
        const QList<Conversation> threads{
            row("p", "t", {{"projectName", "置顶项目"}, {"is_pinned", true}, {"thread_section_id", "s"}}),
            row("s", "t", {{"projectName", "分区项目"}, {"thread_section_id", "s1"}}),
            row("e", "t", {{"projectName", "空分区"}, {"thread_section_id", ""}}),
            row("n", "t", {{"projectName", "文本置顶"}, {"is_pinned", "true"}})};
        // The inner parentheses are needed: the preprocessor would otherwise split the macro's
        // arguments at the comma inside the braces. 文 (U+6587) sorts before 空 (U+7A7A).
        QCOMPARE(threadlists::groups(threads, {}), (QStringList{"文本置顶", "空分区"}));
        QCOMPARE(ids(threadlists::pinned(threads)), QStringList{"p"});
        // No thread here gives its section a name, so the caption is "分区", and sectionRows() finds
        // the thread by that same caption.
        QCOMPARE(threadlists::sectionNames(threads), QStringList{"分区"});
        QCOMPARE(ids(threadlists::sectionRows(threads, "分区")), QStringList{"s"});
        QCOMPARE(ids(threadlists::projectRows(threads, "空分区")), QStringList{"e"});
    }

    void recentHoldsTheFirstFifteen()
    {
        QList<Conversation> threads;
        // One thread more than the limit; a shorter list comes back at its own length.
        for (int i = 0; i < 16; ++i)
            threads << row(QString::number(i));
        QCOMPARE(threadlists::recent(threads).size(), 15);
        QCOMPARE(threadlists::recent(threads.mid(0, 3)).size(), 3);
    }

    void activityGroups_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("expected"); // "caption: ids; caption: ids"
        // Ranks without rows give no group, so 1 and 3 do not show up. Thread u appears twice
        // because it is on two devices, and a row's id includes the device.
        QTest::newRow("no search") << ""
                                   << "待回答: d1|q; 未读: d1|u d2|u; 最近更新: d2|r";
        // The title and the device name are searched as one run of text with the title first: "问题"
        // and "工作站" join to "问题工作站", which contains this search. The next row has them the other
        // way round and finds nothing.
        QTest::newRow("title into device name") << "问题工作"
                                                << "待回答: d1|q";
        QTest::newRow("device name into title") << "工作站问题"
                                                << "";
        QTest::newRow("device name only") << "笔记本"
                                          << "未读: d2|u; 最近更新: d2|r";
        // The project name is searched here as well, ignoring case: the row's project is
        // "gateway".
        QTest::newRow("project only") << "GATEWAY"
                                      << "最近更新: d2|r";
    }
    void activityGroups()
    {
        QFETCH(QString, search);
        QFETCH(QString, expected);
        const Device d1(QJsonObject{{"id", "d1"}, {"name", "工作站"}});
        const Device d2(QJsonObject{{"id", "d2"}, {"name", "笔记本"}});
        // The last number is the rank that decides the group: 0 is 待回答, 2 is 未读, 4 is 最近更新. Rank 7
        // belongs to no group, so x is missing from every expected result.
        const QList<ActivityRow> rows{{d1, row("q", "问题"), 0},
                                      {d1, row("u", "未读一"), 2},
                                      {d2, row("u", "未读一"), 2},
                                      {d2, row("r", "其他", {{"projectName", "gateway"}}), 4},
                                      {d2, row("x", "越界"), 7}};
        QStringList groups;
        for (const auto &group : threadlists::activityGroups(rows, search)) {
            QStringList rowIds;
            for (const ActivityRow &r : group.rows)
                rowIds << r.id();
            groups << group.caption + ": " + rowIds.join(' ');
        }
        QCOMPARE(groups.join("; "), expected);
        // rankCaption() still answers for a rank it does not know, with the caption of the last
        // group, even though activityGroups() leaves such rows out.
        QCOMPARE(threadlists::rankCaption(9), "最近更新");
        // The agent in the subtitle comes from the id: "q" has no prefix and reads as codex,
        // "claude:z" as claude.
        QCOMPARE(threadlists::activitySubtitle(rows.at(0)), "工作站 · codex");
        QCOMPARE(threadlists::activitySubtitle({d1, row("claude:z"), 4}), "工作站 · claude");
    }

    void jobLabel_data()
    {
        // The current time is in seconds but a record's times are in milliseconds, hence the
        // factor of 1000 in the rows. Times of this size are whole numbers a double holds exactly,
        // so an offset of 1 ms is not lost.
        const double now = 1'800'000'000.0;
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("expected");
        QTest::newRow("approval wins")
            << QJsonObject{{"action", "archive"}, {"phase", "approval"}, {"estimateEndAt", now * 1000 + 5000}}
            << "等待桌面批准";
        // Remaining time is rounded up: 200 ms reads as 1 second and 11500 ms as 12, so a job with
        // time left does not show 0 seconds.
        QTest::newRow("200 ms left") << QJsonObject{{"action", "archive"},
                                                    {"estimateEndAt", now * 1000 + 200}}
                                     << "归档中 · 预计剩余 1 秒";
        QTest::newRow("12 s left") << QJsonObject{{"action", "unarchive"},
                                                  {"estimateEndAt", now * 1000 + 11500}}
                                   << "恢复中 · 预计剩余 12 秒";
        // Exactly zero left already counts as over the estimate, the same as 1 ms past it.
        QTest::newRow("due now") << QJsonObject{{"action", "archive"}, {"estimateEndAt", now * 1000}}
                                 << "归档中 · 已超预计";
        QTest::newRow("overdue") << QJsonObject{{"action", "unarchive"}, {"estimateEndAt", now * 1000 - 1}}
                                 << "恢复中 · 已超预计";
        // Elapsed time is rounded down, unlike remaining time: 5900 ms reads as 5 seconds.
        QTest::newRow("elapsed") << QJsonObject{{"action", "pin"}, {"startedAt", now * 1000 - 5900}}
                                 << "正在处理 · 已用 5 秒";
        QTest::newRow("no times") << QJsonObject{{"action", "rename"}} << "正在处理 · 已用 0 秒";
        // A start 9 seconds ahead, as clocks that disagree can produce, is held at 0 rather than
        // shown as a negative time.
        QTest::newRow("start in the future")
            << QJsonObject{{"action", "archive"}, {"startedAt", now * 1000 + 9000}} << "正在归档 · 已用 0 秒";
        // An estimate that is not a number counts as absent, so the label falls back to elapsed
        // time, and to 0 seconds as there is no start either.
        QTest::newRow("text time") << QJsonObject{{"action", "open"}, {"estimateEndAt", "soon"}}
                                   << "正在处理 · 已用 0 秒";
        // Times beyond any date count as absent instead of overflowing a 64-bit count.
        QTest::newRow("huge estimate")
            << QJsonObject{{"action", "archive"}, {"estimateEndAt", 1e300}} << "正在归档 · 已用 0 秒";
        QTest::newRow("huge start") << QJsonObject{{"action", "archive"}, {"startedAt", -1e300}}
                                    << "正在归档 · 已用 0 秒";
        // The two times are judged separately: an unusable start does not spoil a good estimate.
        QTest::newRow("huge start, real estimate")
            << QJsonObject{{"action", "section"}, {"startedAt", 1e300}, {"estimateEndAt", now * 1000 + 3000}}
            << "处理中 · 预计剩余 3 秒";
    }
    void jobLabel()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, expected);
        // The time is passed in, so the expected seconds do not depend on the clock of the
        // machine.
        QCOMPARE(joblabel::text(record, 1'800'000'000.0), expected);
    }

    void jobRecordPrefersTheStore()
    {
        // This thread carries a job record of its own under "management". It is used while the
        // table has no entry for "d1|t1"; once there is one, the table's entry wins.
        const Conversation withOwn = row("t1", "x", {{"management", QJsonObject{{"action", "archive"}}}});
        QHash<QString, QJsonObject> jobs;
        QCOMPARE(joblabel::record(jobs, withOwn, "d1")->value("action").toString(), "archive");
        jobs.insert("d1|t1", {{"action", "pin"}});
        QCOMPARE(joblabel::record(jobs, withOwn, "d1")->value("action").toString(), "pin");
        // Nothing is found for two reasons together: the table's entry is for d1, not d2, and a
        // "management" that is text is not a record.
        QVERIFY(!joblabel::record(jobs, row("t1", "x", {{"management", "text"}}), "d2"));
    }

    void renameFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("allowed");
        const QString a130 = QString(130, 'a');
        QTest::newRow("130 characters") << a130 << QString(120, 'a') << true;
        // The name is sent as typed, spaces included. Blankness matters to canRename() alone: the
        // next rows get fields built but are not allowed.
        QTest::newRow("surrounding spaces kept") << "  新标题  "
                                                 << "  新标题  " << true;
        QTest::newRow("only spaces") << "   "
                                     << "   " << false;
        QTest::newRow("line ends only") << "\n\t"
                                        << "\n\t" << false;
        // 125 family emoji of several code points each: cut after 120 whole characters.
        const QString family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
        // One family is three emoji and two joiners, 8 UTF-16 units in all. 125 of them are 1000
        // units, of which 960 are kept; counting units would cut after the 15th family.
        QTest::newRow("graphemes, not code units") << family.repeated(125) << family.repeated(120) << true;
        QTest::newRow("combining marks stay")
            << QString("e\u0301").repeated(121) << QString("e\u0301").repeated(120) << true;
    }
    void renameFields()
    {
        QFETCH(QString, name);
        QFETCH(QString, sent);
        QFETCH(bool, allowed);
        QCOMPARE(ThreadEdit::renameFields(name), (QJsonObject{{"name", sent}}));
        QCOMPARE(ThreadEdit::canRename(name), allowed);
    }

    void sectionFieldsAndOffers()
    {
        // An empty choice sends an explicit null for sectionId, so the key is present in the
        // request rather than left out.
        QCOMPARE(ThreadEdit::sectionFields(""), (QJsonObject{{"sectionId", QJsonValue::Null}}));
        QCOMPARE(ThreadEdit::sectionFields("s1"), (QJsonObject{{"sectionId", "s1"}}));
        // Of these four sections the one with the long id is not offered. The one without an id is
        // kept, and the order of the reply stays, which puts it at position 1.
        const QJsonObject reply{
            {"sections",
             QJsonArray{QJsonObject{{"id", "s1"}, {"name", "工作"}},
                        QJsonObject{{"id", "01984de2-8f74-7c91-a3b2-5c5e937cf318"}, {"name", "系统"}},
                        QJsonObject{{"name", "无编号"}}, QJsonObject{{"id", "s2"}, {"name", "个人"}}}}};
        const QList<QJsonObject> offered = ThreadEdit::offeredSections(reply);
        QCOMPARE(offered.size(), 3);
        QCOMPARE(offered.at(1).value("name").toString(), "无编号");
        QVERIFY(ThreadEdit::offeredSections(QJsonObject{{"sections", QJsonArray{}}}).isEmpty());
        // Two edits made one after the other get different ids, so one can be told from the other.
        QVERIFY(ThreadEdit().id != ThreadEdit().id);
    }
};

QTEST_GUILESS_MAIN(TestThreadLists)
#include "tst_threadlists.moc"
