/*
 * Checks the history side of a Store against a fake service: which requests loadHistory sends,
 * which replies it accepts, and what openHistory does with a chosen row. The arguments of
 * loadHistory are the search text, the archived filter and whether to append the next page. Tests
 * prepare replies in the harness, start a call, wait until loading ends and compare rows, offsets
 * and the notice. Where order matters the replies are held, so that a newer search or a new
 * selection comes first and the old request is then answered by its id.
 */
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"
#include "support/TaskProbe.h"

#include <QJsonArray>
#include <QTest>

// History against the fake service: offset paging, overtaken searches, failures, and opening
// a history row (restoring, opening on the computer, selecting), and which of the notices these
// leave a live state of the open thread answers.
class TestStoreHistory : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ManagementHarness> harness;

    int sent(const QString &action) const { return int(harness->service->messages(action).size()); }
    // Needs at least one such message to have arrived, since last() must not be called on an empty
    // list. Callers first wait for loading to end or for the count to rise.
    QJsonObject lastRequest(const QString &action) const
    {
        return harness->service->messages(action).last().json;
    }
    // Every "history" waits until the test answers it.
    void holdHistory() { harness->service->reply("history", FakeService::Reply::held()); }
    // Builds a reply in the form the service sends. The title is made from the id, so a test can
    // tell that a row came from here: "h1" is titled "历史 h1".
    static QJsonObject page(const QStringList &ids, bool more = false)
    {
        QJsonArray rows;
        for (const QString &id : ids)
            rows.append(FakeAccount::thread(id, "历史 " + id));
        return QJsonObject{{"threads", rows}, {"hasMore", more}};
    }
    static QStringList ids(const QList<Conversation> &rows)
    {
        QStringList list;
        for (const Conversation &thread : rows)
            list << thread.id;
        return list;
    }
    // Says only that loading has ended, not that it went well: failed and dropped replies end it
    // too. Tests check the rows or the notice afterwards.
    static bool settled(const Store *store) { return !store->historyLoading(); }

    // A signed-in store whose search "甲" is overtaken by "乙", both held by the service.
    Store *overtakenSearch()
    {
        Store *store = harness->readyStore();
        if (!store)
            return nullptr;
        // Set before the first search goes out, so that neither search can be answered early.
        holdHistory();
        store->loadHistory("甲", false, false);
        store->loadHistory("乙", false, false);
        // Waits until both requests have reached the service, so callers can pick them as messages
        // 0 and 1. The waiting test macros return without a value and cannot be used in this
        // function, hence the null pointer that the caller verifies.
        return QTest::qWaitFor([this] { return sent("history") == 2; }, 5000) ? store : nullptr;
    }

private Q_SLOTS:
    // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot drop
    // the channel on a loaded machine.
    void initTestCase() { durations::setScale(1.0); }
    void init()
    {
        harness = std::make_unique<ManagementHarness>();
        // Both the current and the archived list hold a Claude thread beside the Codex ones. The
        // "claude:" prefix of the id is what the tests use to tell the two agents apart.
        harness->account->threads["d1"].append(FakeAccount::thread("claude:c1", "克劳德会话"));
        harness->management.archived["d1"] = {FakeAccount::thread("a1", "归档的会话"),
                                              FakeAccount::thread("claude:z", "归档的克劳德会话")};
    }
    void cleanup() { harness.reset(); }

    void pagingSendsTheOffsets()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->loadHistory("", false, false);
        // Loading is already on when the call returns. Without that, the wait on the next line
        // could pass before the request was even sent.
        QVERIFY(store->historyLoading());
        QTRY_VERIFY(settled(store));
        // The account has 20 Codex threads, t0 to t19, and a page holds 15, so the second page
        // brings the remaining 5.
        QCOMPARE(store->history().size(), 15);
        QVERIFY(store->historyMore());
        QJsonObject request = lastRequest("history");
        QCOMPARE(request.value("deviceId").toString(), QString("d1"));
        QCOMPARE(request.value("provider").toString(), QString("codex"));
        QCOMPARE(request.value("query").toString(), QString(""));
        // Compared as JSON values, so a missing key fails. Reading it with toBool() or toInt()
        // would turn an absent key into false or 0 and hide the fault.
        QCOMPARE(request.value("archived"), QJsonValue(false));
        QCOMPARE(request.value("offset"), QJsonValue(0));

        store->loadHistory("", false, true);
        QTRY_VERIFY(settled(store));
        QCOMPARE(lastRequest("history").value("offset"), QJsonValue(15));
        QCOMPARE(store->history().size(), 20);
        QCOMPARE(store->history().last().id, QString("t19"));
        QVERIFY(!store->historyMore());
        // Asking for more is still sent although historyMore is false; the offset is then the 20
        // rows received so far.
        store->loadHistory("", false, true);
        QTRY_COMPARE(sent("history"), 3);
        QCOMPARE(lastRequest("history").value("offset"), QJsonValue(20));
        QTRY_VERIFY(settled(store));

        // A new search starts again at 0 with its text as typed.
        store->loadHistory(" 归档 ", true, false);
        // The old rows go at once, before the reply, so results of two searches are never shown
        // together.
        QVERIFY(store->history().isEmpty());
        QTRY_VERIFY(settled(store));
        request = lastRequest("history");
        QCOMPARE(request.value("query").toString(), QString(" 归档 "));
        QCOMPARE(request.value("archived"), QJsonValue(true));
        QCOMPARE(request.value("offset"), QJsonValue(0));
        store->loadHistory("归档", true, false);
        // The archived Claude thread also has this text in its title, but Codex is the chosen
        // agent, so only a1 is listed.
        QTRY_COMPARE(ids(store->history()), QStringList({"a1"}));
    }

    void offsetCountsEveryRowTheComputerSent()
    {
        // Four rows in all: h1 comes twice and the one added below has no id. Two rows are shown,
        // yet the computer has moved on by four.
        QJsonObject first = page({"h1", "h2", "h1"}, true);
        QJsonArray rows = first.value("threads").toArray();
        rows.append(QJsonObject{{"title", "没有编号"}});
        first.insert("threads", rows);
        harness->service->reply("history", FakeService::Reply::ok(first));
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->loadHistory("", false, false);
        QTRY_VERIFY(settled(store));
        QCOMPARE(ids(store->history()), QStringList({"h1", "h2"}));
        QCOMPARE(store->history().first().title, QString("历史 h1"));

        // The next page starts after all four rows; a row already listed is not listed twice.
        harness->service->reply("history", FakeService::Reply::ok(page({"h2", "h3"})));
        store->loadHistory("", false, true);
        QTRY_VERIFY(settled(store));
        // Counting the two visible rows would give 2 and fetch part of the first page again, so
        // the offset is kept apart from the length of the list.
        QCOMPARE(lastRequest("history").value("offset"), QJsonValue(4));
        QCOMPARE(ids(store->history()), QStringList({"h1", "h2", "h3"}));
        store->loadHistory("", false, true);
        // The second page added two rows to the count, 4 + 2 = 6, although only h3 was new in the
        // list.
        QTRY_COMPARE(lastRequest("history").value("offset"), QJsonValue(6));
    }

    void anOvertakenSearchIsDropped()
    {
        Store *store = overtakenSearch();
        QVERIFY(store);
        const auto messages = harness->service->messages("history");

        // The older search is answered while the newer one is still out. Its row must not appear,
        // and it must not switch off the loading state that now belongs to the newer search.
        harness->service->sendResult(messages.at(0).id(), page({"old"}));
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(store->history().isEmpty());
        QVERIFY(store->historyLoading());

        harness->service->sendResult(messages.at(1).id(), page({"new"}, true));
        QTRY_VERIFY(settled(store));
        QCOMPARE(ids(store->history()), QStringList({"new"}));
        QVERIFY(store->historyMore());
    }

    void aChangeOfDeviceOrAgentDropsTheReply_data()
    {
        QTest::addColumn<bool>("changeDevice");
        QTest::newRow("agent") << false;
        QTest::newRow("device") << true;
    }
    void aChangeOfDeviceOrAgentDropsTheReply()
    {
        QFETCH(bool, changeDevice);
        Store *store = harness->readyStore(true);
        QVERIFY(store);
        holdHistory();
        store->loadHistory("", false, false);
        // The request has to be out before the selection changes; otherwise the test would cover a
        // search made for the new selection.
        QTRY_COMPARE(sent("history"), 1);
        if (changeDevice)
            store->chooseDevice(QString("d2"));
        else
            store->chooseProvider(Agent::Claude);
        harness->service->sendResult(lastRequest("history").value("id").toString(), page({"x"}));
        // Nothing of the old search is applied, and its end still ends the loading state.
        QTRY_VERIFY(settled(store));
        QVERIFY(store->history().isEmpty());
    }

    void aFailedPageCanBeAskedAgain_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("message");
        QTest::newRow("computer fails") << "d1"
                                        << "历史记录暂不可用";
        // Refused before it reaches the computer, so this row expects no history request at all.
        QTest::newRow("device locked") << "d2"
                                       << "请先输入这台电脑的 4 位 PIN 解锁";
    }
    void aFailedPageCanBeAskedAgain()
    {
        QFETCH(QString, device);
        QFETCH(QString, message);
        Store *store = harness->readyStore();
        QVERIFY(store);
        // For "d1" this keeps the selection; "d2" is not unlocked in this harness, so the first
        // search already fails there.
        store->chooseDevice(device);
        store->loadHistory("", false, false);
        if (device == "d1") {
            QTRY_VERIFY(settled(store));
            QCOMPARE(store->history().size(), 15);
            // The first page went well and only the second fails, so there are rows and an offset
            // that the failure could spoil.
            harness->service->reply("history", FakeService::Reply::fail(message));
            store->loadHistory("", false, true);
        }
        QTRY_VERIFY(settled(store));
        QCOMPARE(store->notice(), message);
        if (device == "d1") {
            // A failed page changes neither the rows nor the offset, so the same page can be asked
            // for again.
            QCOMPARE(store->history().size(), 15);
            QVERIFY(store->historyMore());
            QCOMPARE(lastRequest("history").value("offset"), QJsonValue(15));
            store->loadHistory("", false, true);
            QTRY_COMPARE(sent("history"), 3);
            // The third request repeats offset 15. Had the failure advanced the count, a page
            // would be skipped silently.
            QCOMPARE(lastRequest("history").value("offset"), QJsonValue(15));
        } else {
            QCOMPARE(sent("history"), 0);
        }
    }

    void aFailureOfAnOvertakenSearchStaysSilent()
    {
        Store *store = overtakenSearch();
        QVERIFY(store);
        harness->service->sendError(harness->service->messages("history").at(0).id(), "旧的失败");
        // The error has to be handled before the empty notice means anything, hence the settling
        // first.
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(store->notice(), QString());
        QVERIFY(store->historyLoading());
    }

    void openingAHistoryRow_data()
    {
        QTest::addColumn<QString>("thread");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QJsonValue>("opened");    // "opened" of the restore reply; Undefined: absent
        QTest::addColumn<QString>("warning");      // the computer's warning, "" for none
        QTest::addColumn<QStringList>("commands"); // management commands sent
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QString>("notice");
        const QString notOpened = "已恢复，但桌面暂未打开；请关闭已归档筛选后再次打开";
        const QJsonValue absent(QJsonValue::Undefined);
        QTest::newRow("restored and opened")
            << "a1" << true << QJsonValue(true) << "" << QStringList{"unarchive"} << true << "操作已完成";
        QTest::newRow("restored, no word on opening")
            << "a1" << true << absent << "" << QStringList{"unarchive"} << true << "操作已完成";
        // The text "false" is not the Boolean false. Only a real false counts as not opened, so
        // this row ends like one where the key is absent.
        QTest::newRow("restored, opened not a Boolean")
            << "a1" << true << QJsonValue("false") << "" << QStringList{"unarchive"} << true << "操作已完成";
        QTest::newRow("restored but not opened")
            << "a1" << true << QJsonValue(false) << "" << QStringList{"unarchive"} << false << notOpened;
        // The computer's own warning takes the place of the standard text when the restored thread
        // was not opened.
        QTest::newRow("not opened, computer's warning") << "a1" << true << QJsonValue(false) << "桌面未运行"
                                                        << QStringList{"unarchive"} << false << "桌面未运行";
        // For a Claude thread the desktop does not decide: it is selected here even though
        // "opened" is false.
        QTest::newRow("claude restored, not opened") << "claude:z" << true << QJsonValue(false) << ""
                                                     << QStringList{"unarchive"} << true << "操作已完成";
        // A thread that is not archived needs no restore; for Codex the computer is asked to open
        // it.
        QTest::newRow("current codex")
            << "t3" << false << absent << "" << QStringList{"open"} << true << "操作已完成";
        // A current Claude thread is only selected in the store: no command is sent and no notice
        // is left.
        QTest::newRow("current claude")
            << "claude:c1" << false << absent << "" << QStringList{} << true << "";
    }
    void openingAHistoryRow()
    {
        QFETCH(QString, thread);
        QFETCH(bool, archived);
        QFETCH(QJsonValue, opened);
        QFETCH(QString, warning);
        QFETCH(QStringList, commands);
        QFETCH(bool, selected);
        QFETCH(QString, notice);
        harness->management.opened = opened;
        if (!warning.isEmpty())
            harness->management.warnings["unarchive"] = warning;
        Store *store = harness->readyStore();
        QVERIFY(store);
        const Agent agent = thread.startsWith("claude:") ? Agent::Claude : Agent::Codex;
        // The history lists threads of the chosen agent, so the agent must be set before loading
        // or the row would not be found.
        store->chooseProvider(agent);
        store->loadHistory("", archived, false);
        QTRY_VERIFY(settled(store));
        Conversation row;
        for (const Conversation &candidate : store->history())
            if (candidate.id == thread)
                row = candidate;
        // If the loop found nothing, row is still a default Conversation and the test stops here
        // instead of opening the wrong thread.
        QCOMPARE(row.id, thread);
        // Taken before opening, so that a later rise proves a list request caused by it and not
        // one from signing in.
        const int lists = sent("list");

        const auto opening = probe(store->openHistory(row, archived));
        QVERIFY(store->busy());
        QTRY_VERIFY(opening->done);
        QCOMPARE(*opening->value, selected);
        QVERIFY(!store->busy());
        QStringList sentCommands;
        // Gathers which commands were sent in the fixed order of this list, not in the order of
        // sending. That is enough, as no row expects more than one.
        for (const char *action : {"open", "unarchive"})
            if (sent(action) > 0)
                sentCommands << action;
        QCOMPARE(sentCommands, commands);
        QCOMPARE(store->notice(), notice);
        // Nothing was selected before, so a row that is not opened must leave the selection empty.
        QCOMPARE(store->threadID(), selected ? std::optional<QString>(thread) : std::nullopt);
        QVERIFY(store->jobs().isEmpty());
        if (selected) {
            // The list was asked for again before the thread was chosen.
            QVERIFY(sent("list") > lists);
            QCOMPARE(store->provider(), agent);
        }
    }

    void openingIsRefused_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::newRow("while busy") << "busy";
        QTest::newRow("view-only device") << "view";
        QTest::newRow("no device") << "none";
        QTest::newRow("row without id") << "noid";
    }
    void openingIsRefused()
    {
        QFETCH(QString, case_);
        // The role has to be in the account before the store is made ready, as the store learns
        // its devices from there.
        if (case_ == "view")
            harness->account->devices[0] = FakeAccount::device("d1", "工作站", true, true, "view");
        Store *store = harness->readyStore();
        QVERIFY(store);
        const Conversation t2(case_ == "noid" ? QJsonObject{{"title", "没有编号"}}
                                              : FakeAccount::thread("t2", "会话 2"));
        std::shared_ptr<TaskProbe<bool>> first;
        if (case_ == "busy") {
            // Holding the reply keeps the first opening unfinished, which is what makes the store
            // busy for the second.
            harness->management.held = {"open"};
            first = probe(store->openHistory(Conversation(FakeAccount::thread("t1", "会话 1")), false));
            QTRY_COMPARE(sent("open"), 1);
        } else if (case_ == "none") {
            store->chooseDevice(std::nullopt);
        }
        const std::optional<QString> before = store->threadID();
        const auto refused = probe(store->openHistory(t2, false));
        // Done without waiting: a refusal is decided inside the call, before anything is sent.
        QVERIFY(refused->done);
        QCOMPARE(*refused->value, false);
        QVERIFY(barrier::settle(store, *harness->service));
        // In the busy case the single "open" belongs to the first call; the refused one must add
        // none.
        QCOMPARE(sent("open"), case_ == "busy" ? 1 : 0);
        QCOMPARE(store->threadID(), before);
        QCOMPARE(store->busy(), case_ == "busy");
        // Refusals leave no notice, whichever of the four conditions caused them.
        QCOMPARE(store->notice(), QString());
        if (first) {
            // The first opening must still finish and select t1, which shows that the refused call
            // did not disturb it.
            harness->management.release("open");
            QTRY_VERIFY(first->done);
            QCOMPARE(*first->value, true);
            QCOMPARE(store->threadID(), std::optional<QString>("t1"));
        }
    }

    void aFailedRestoreLeavesTheSelection()
    {
        harness->management.failures["unarchive"] = "电脑拒绝恢复";
        Store *store = harness->readyStore();
        QVERIFY(store);
        // A thread is selected beforehand, so the test can tell a selection that was kept from one
        // that was cleared.
        store->chooseThread(QString("t1"));
        const auto opening =
            probe(store->openHistory(Conversation(FakeAccount::thread("a1", "归档的会话")), true));
        QTRY_VERIFY(opening->done);
        QCOMPARE(*opening->value, false);
        QCOMPARE(store->notice(), QString("电脑拒绝恢复"));
        QVERIFY(!store->busy());
        QVERIFY(store->jobs().isEmpty());
        QCOMPARE(store->threadID(), std::optional<QString>("t1"));
    }

    // The notices a live state answers, reached the ways they really come: a failed command's
    // text, a computer's warning on a management reply, and a restore the desktop did not open.
    void liveStateAnswersNoticesWhereTheyArise_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("text"); // the notice the source leaves
        QTest::addColumn<bool>("answered");
        QTest::newRow("failure: computer dropped") << "failure"
                                                   << "发送失败：设备连接已断开" << true;
        QTest::newRow("failure: desktop timeout") << "failure"
                                                  << "桌面响应超时，请核对原会话" << true;
        // The same words about the time-out as in the row above, but behind another beginning, so
        // the notice is left standing.
        QTest::newRow("failure: timeout not leading") << "failure"
                                                      << "请求失败：桌面响应超时" << false;
        QTest::newRow("failure: other") << "failure"
                                        << "电脑忙" << false;
        // Ends differently from the standard text for a restore that did not open, so the match
        // cannot be on the whole sentence.
        QTest::newRow("warning: restored, not opened") << "warning"
                                                       << "已恢复，但桌面暂未打开，稍后再试" << true;
        QTest::newRow("warning: other") << "warning"
                                        << "已置顶，桌面稍后刷新" << false;
        QTest::newRow("restore not opened") << "restore"
                                            << "已恢复，但桌面暂未打开；请关闭已归档筛选后再次打开" << true;
    }
    void liveStateAnswersNoticesWhereTheyArise()
    {
        QFETCH(QString, source);
        QFETCH(QString, text);
        QFETCH(bool, answered);
        // The mark tells one pushed state from the next and also forms the revision, "r1" then
        // "r2", so the second push is a new state and not a repeat.
        const auto pushState = [this](int mark) {
            harness->service->push(
                QJsonObject{{"type", "state"},
                            {"deviceId", "d1"},
                            {"threadId", "t1"},
                            {"state", QJsonObject{{"status", "idle"}, {"mark", mark}}},
                            {"sync", QJsonObject{{"revision", QString("r%1").arg(mark)}}}});
        };
        // Matters to the "restore" source alone: its reply then says that the desktop did not open
        // the thread.
        harness->management.opened = false;
        Store *store = harness->readyStore();
        QVERIFY(store);
        store->chooseThread(QString("t1"));
        pushState(1);
        // The first state is taken in before the notice arises, so only the second one can answer
        // it. The snapshot is tested for presence before it is read.
        QTRY_VERIFY(store->snapshot() && store->snapshot()->raw.value("mark").toInt() == 1);
        if (source == "failure") {
            harness->service->reply("history", FakeService::Reply::fail(text));
            store->loadHistory("", false, false);
        } else if (source == "warning") {
            harness->service->reply(
                "pin", FakeService::Reply::ok(
                           QJsonObject{{"thread", QJsonObject{{"is_pinned", true}}}, {"warning", text}}));
            store->runManagement("pin", store->threads().first(), "d1", QJsonObject{{"pinned", true}});
        } else {
            const auto restoring =
                probe(store->openHistory(Conversation(FakeAccount::thread("a1", "归档的会话")), true));
            QTRY_VERIFY(restoring->done);
            QVERIFY(!*restoring->value);
        }
        QTRY_COMPARE(store->notice(), text);
        // The action must be finished completely before the next state comes; a late end of the
        // job could otherwise change the notice being tested.
        QTRY_VERIFY(!store->busy() && store->jobs().isEmpty() && !store->historyLoading());

        pushState(2);
        QTRY_COMPARE(store->snapshot()->raw.value("mark").toInt(), 2);
        // An answered notice is replaced by the text about the restored connection and not merely
        // cleared. Any other notice must survive the state unchanged.
        QCOMPARE(store->notice(),
                 answered ? QString("连接已恢复，已同步最新会话；此前未确认的操作不会自动重发") : text);
    }
};

QTEST_MAIN(TestStoreHistory)
#include "tst_storehistory.moc"
