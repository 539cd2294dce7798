/*
 * Drives a HistoryView and its Store against a fake service and checks both what the panel shows
 * and which requests went out. Each test gets a fresh harness from init(), takes a store from it,
 * puts the panel on that store and, where rows are needed, waits in shown() for the first page.
 * Requests are then counted with sent() and read with lastRequest(). A test can hold back a
 * "history" reply and answer it later with sendResult(), or make a management action wait or fail.
 * Effects that depend on a reply are polled with the QTRY_ macros; effects due at once are
 * compared directly.
 */
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Harnesses.h"
#include "support/PanelFixtures.h"
#include "support/PreviewFixtures.h"
#include "ui/SheetHeader.h"
#include "ui/Theme.h"
#include "workspace/HistoryView.h"
#include "workspace/WorkspaceView.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The history panel against the fake service: searching on Return, the button and the filter
// only; paging; opening, restoring and archiving rows; the actions while the store's computer
// is not the panel's; closing while a search is in flight.
class TestHistoryView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManagementHarness> harness;

    int sent(const QString &action) const { return int(harness->service->messages(action).size()); }
    // Needs at least one request of this action: last() on an empty list is not allowed, so
    // callers first wait for something the request brings about.
    QJsonObject lastRequest(const QString &action) const
    {
        return harness->service->messages(action).last().json;
    }

    // Null when the harness cannot bring a store up, which is why callers check it before use. The
    // notice is cleared so that a later look at the panel's status line sees what the test itself
    // caused.
    Store *ready()
    {
        Store *store = harness->readyStore();
        if (store)
            store->setNotice(QString());
        return store;
    }

    // Shows a panel and waits for its first page.
    static bool shown(HistoryView &view, Store *store)
    {
        view.show();
        // Both halves are needed: "not loading" also describes a search that has not begun, and
        // rows alone could be there while a load still runs. A panel expected to stay empty cannot
        // use this helper, it would wait out the 5 seconds and return false.
        return QTest::qWaitFor([&] { return !store->historyLoading() && view.rowCount() > 0; }, 5000);
    }

    // Exact match, first from the top; -1 when no row has the title, which the tests also use to
    // tell that a row has gone.
    static int indexOf(const HistoryView &view, const QString &title)
    {
        for (int i = 0; i < view.rowCount(); ++i)
            if (view.rowTitle(i) == title)
                return i;
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Theme::apply(*qApp, Theme::Scheme::Light);
        durations::setScale(1.0); // no timer is tested here
    }
    // Qt Test calls this before each test function and again for each data row, so request counts
    // start from zero and a row archived by one test is back for the next.
    void init()
    {
        harness = std::make_unique<ManagementHarness>();
        PanelFixtures::seed(*harness);
    }
    // Panels that are locals of a test function are destroyed when it returns, before the harness
    // goes.
    void cleanup() { harness.reset(); }

    void firstPageForTheCapturedComputer()
    {
        Store *store = ready();
        QVERIFY(store);
        HistoryView view(store);
        QCOMPARE(sent("history"), 0); // nothing before it shows
        QVERIFY(shown(view, store));
        QCOMPARE(view.capturedDevice(), "d1");
        QCOMPARE(view.header()->titleLabel()->text(), "历史会话");
        QCOMPARE(view.searchField()->placeholderText(), "搜索这台电脑的历史");
        QCOMPARE(view.rowCount(), 15);
        // Counts the rows loaded so far, not the matches there are: it says 15 while another page
        // is on offer, and 16 once loadMoreAppendsAndIsOffWhileLoading() has appended one row.
        QCOMPARE(view.countText(), "15 个结果");
        QVERIFY(view.loadMoreButton()->isVisibleTo(&view));
        const QJsonObject request = lastRequest("history");
        QCOMPARE(request.value("deviceId").toString(), "d1");
        QCOMPARE(request.value("offset").toInt(), 0);
        QCOMPARE(request.value("archived").toBool(), false);

        // Titles and projects are text, never markup.
        const int hostile = indexOf(view, "<img src=file:///etc/passwd> 网关超时排查");
        QVERIFY(hostile >= 0);
        QCOMPARE(view.rowProject(hostile), "gateway");
        // QLabel's default AutoText would turn text that looks like markup into rich text, so the
        // format has to be set explicitly. The search covers the panel's whole widget tree, header
        // and status line included; blank labels are passed over.
        for (QLabel *label : view.findChildren<QLabel *>())
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void onlyReturnTheButtonAndTheFilterSearch()
    {
        Store *store = ready();
        QVERIFY(store);
        HistoryView view(store);
        QVERIFY(shown(view, store));
        QCOMPARE(sent("history"), 1);

        // insert() adds at the cursor as typing does, so the second call extends the first and the
        // query sent later is both parts joined.
        view.searchField()->insert("旧");
        view.searchField()->insert("会话");
        QCOMPARE(sent("history"), 1); // typing alone loads nothing
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        // Compared without waiting: rows of the old query must not stay clickable while the new
        // search runs.
        QCOMPARE(view.rowCount(), 0); // emptied at once, refilled from the first page
        QTRY_COMPARE(view.rowCount(), 14);
        QCOMPARE(lastRequest("history").value("query").toString(), "旧会话");
        QVERIFY(view.isVisible()); // Return searched, it did not close the sheet

        view.searchField()->setText("  发布 ");
        view.searchButton()->click();
        // Three by now: the first page, Return, and this button.
        QTRY_COMPARE(sent("history"), 3);
        QCOMPARE(lastRequest("history").value("query").toString(), "  发布 "); // as typed

        view.searchField()->clear();
        // setChecked() emits toggled but not clicked, so the filter has to react to its state and
        // not to the mouse.
        view.archivedToggle()->setChecked(true);
        QTRY_COMPARE(view.rowCount(), 2);
        QCOMPARE(lastRequest("history").value("archived").toBool(), true);
        QCOMPARE(lastRequest("history").value("offset").toInt(), 0);
        QCOMPARE(view.openButton(0)->text(), "恢复");
        // Archived rows have no archive button and archiveButton() returns null for them, so code
        // walking the rows under this filter must check before using it.
        QVERIFY(!view.archiveButton(0));
    }

    void loadMoreAppendsAndIsOffWhileLoading()
    {
        Store *store = ready();
        QVERIFY(store);
        HistoryView view(store);
        QVERIFY(shown(view, store));
        // Set after the first page is in, so it is the next page's request that stays unanswered
        // and the loading state can be examined at leisure.
        harness->service->reply("history", FakeService::Reply::held());
        view.loadMoreButton()->click();
        QTRY_COMPARE(sent("history"), 2);
        // The offset is the number of rows already shown: 15 loaded, so the next page starts at
        // 15.
        QCOMPARE(lastRequest("history").value("offset").toInt(), 15);
        QVERIFY(!view.loadMoreButton()->isEnabled());
        QVERIFY(!view.searchButton()->isEnabled());
        QVERIFY(view.spinnerShown());
        QCOMPARE(view.rowCount(), 15); // kept while the next page loads

        // Answers the held request by its message id. One row and no further page: 15 + 1 = 16
        // rows, and the load-more button goes away.
        harness->service->sendResult(
            harness->service->messages("history").last().id(),
            QJsonObject{{"threads", QJsonArray{FakeAccount::thread("old13x", "追加的一行")}},
                        {"hasMore", false}});
        QTRY_COMPARE(view.rowCount(), 16);
        QCOMPARE(view.rowTitle(15), "追加的一行");
        QCOMPARE(view.countText(), "16 个结果");
        QVERIFY(!view.loadMoreButton()->isVisibleTo(&view));
        QVERIFY(!view.spinnerShown());
    }

    void rowButtonsFollowAgentStatusAndJobs()
    {
        Store *store = ready();
        QVERIFY(store);
        // The agent is chosen, and its loading finished, before the panel is built, so the first
        // page already belongs to that agent.
        store->chooseProvider(Agent::Claude);
        QTRY_VERIFY(!store->loading());
        HistoryView claude(store);
        QVERIFY(shown(claude, store));
        QCOMPARE(claude.rowCount(), 1);
        QCOMPARE(claude.archiveButton(0)->text(), "移出");
        // Closed before the next panel shows, because both would work on the one history list the
        // store keeps.
        claude.close();

        store->chooseProvider(Agent::Codex);
        QTRY_VERIFY(!store->loading());
        HistoryView view(store);
        QVERIFY(shown(view, store));
        // Row numbers hold as long as the list is not searched again; after the archive below the
        // row is looked up by title instead.
        const int running = indexOf(view, "正在运行的会话");
        const int plain = indexOf(view, "发布说明整理");
        QCOMPARE(view.archiveButton(plain)->text(), "归档");
        QVERIFY(view.archiveButton(plain)->isEnabled());
        QVERIFY(view.openButton(running)->isEnabled());
        QVERIFY(!view.archiveButton(running)->isEnabled()); // a running thread is not archived

        // While a job runs on a thread neither of its actions starts.
        harness->management.held.insert("archive");
        // With the archive held, the job stays unfinished while the buttons are compared.
        view.archiveButton(plain)->click();
        QTRY_VERIFY(!view.openButton(plain)->isEnabled());
        QVERIFY(!view.archiveButton(plain)->isEnabled());
        QVERIFY(view.openButton(running)->isEnabled());
        // The request must have reached the service before it is released; released too early,
        // there would be nothing to let go and the count would not be 1.
        QTRY_COMPARE(harness->management.heldCount("archive"), 1);
        QCOMPARE(harness->management.release("archive"), 1);
        // Archived: the panel searches again and the row is gone.
        QTRY_VERIFY(indexOf(view, "发布说明整理") < 0 && !store->historyLoading());
        QCOMPARE(lastRequest("archive").value("deviceId").toString(), "d1");
    }

    void openAndRestore_data()
    {
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("thread");
        QTest::newRow("open") << false << "重构同步模块并补充合并测试"
                              << "open"
                              << "h1";
        // Restoring also opens the thread: this row expects the same dismissal as "open", with a1
        // as the store's thread afterwards.
        QTest::newRow("restore") << true << "已归档：数据库迁移方案"
                                 << "unarchive"
                                 << "a1";
    }
    void openAndRestore()
    {
        QFETCH(bool, archived);
        QFETCH(QString, title);
        QFETCH(QString, command);
        QFETCH(QString, thread);
        Store *store = ready();
        QVERIFY(store);
        // On the heap because WA_DeleteOnClose makes the panel delete itself; the guard turns null
        // when that has happened.
        auto *view = new HistoryView(store);
        QPointer<HistoryView> guard(view);
        view->setAttribute(Qt::WA_DeleteOnClose);
        QVERIFY(shown(*view, store));
        if (archived) {
            view->archivedToggle()->setChecked(true);
            // The old rows are dropped when the filter starts a search, so a count of 2 can be
            // trusted to be the archived page, where the title is then looked up.
            QTRY_VERIFY(view->rowCount() == 2 && !store->historyLoading());
        }
        QSignalSpy accepted(view, &QDialog::accepted);
        view->openButton(indexOf(*view, title))->click();
        QTRY_COMPARE(accepted.count(), 1); // a successful open dismisses the sheet
        QCOMPARE(lastRequest(command).value("threadId").toString(), thread);
        QCOMPARE(store->threadID(), std::optional<QString>(thread));
        // Deletion on close goes through the event loop, so it is waited for.
        QTRY_VERIFY(!guard);
    }

    void failedOpenKeepsThePanelWithTheNotice()
    {
        Store *store = ready();
        QVERIFY(store);
        harness->management.failures["open"] = "电脑上找不到这个会话";
        HistoryView view(store);
        QVERIFY(shown(view, store));
        QSignalSpy accepted(&view, &QDialog::accepted);
        view.openButton(indexOf(view, "发布说明整理"))->click();
        QTRY_COMPARE(view.noticeText(), "电脑上找不到这个会话");
        QVERIFY(view.isVisible());
        QCOMPARE(accepted.count(), 0);

        // A failed archive keeps the row and searches nothing again.
        harness->management.failures["archive"] = "归档失败：磁盘已满";
        // Taken before the click. A successful archive searches again, so an unchanged count after
        // the notice has appeared shows that the failure took the other path.
        const int searches = sent("history");
        view.archiveButton(indexOf(view, "发布说明整理"))->click();
        QTRY_COMPARE(view.noticeText(), "归档失败：磁盘已满");
        QCOMPARE(sent("history"), searches);
        QVERIFY(indexOf(view, "发布说明整理") >= 0);
    }

    // The panel keeps the computer it was opened for; once the store's computer is another,
    // the rows (now loaded for that one) cannot be opened or archived on the captured computer.
    // The status line shows the window's notices and the panel's own, never what a
    // conversation was told (a message accepted): that stays with the conversation.
    void noticeLineLeavesConversationNotices()
    {
        Store *store = ready();
        QVERIFY(store);
        QString thread;
        // Takes the first thread whose id lacks the "claude:" prefix; the isEmpty() test keeps
        // that first match while the loop runs on.
        for (const Conversation &row : store->threads())
            if (thread.isEmpty() && !row.id.startsWith("claude:"))
                thread = row.id;
        QVERIFY(!thread.isEmpty());
        store->chooseThread(thread);
        // Gives the store an idle conversation without turns; its snapshot is waited for before
        // sending is tried.
        harness->service->push(
            QJsonObject{{"type", "state"},
                        {"deviceId", "d1"},
                        {"threadId", thread},
                        {"state", QJsonObject{{"status", "idle"}, {"turns", QJsonArray()}}},
                        {"sync", QJsonObject{{"revision", "r1"}, {"cursor", "c0"}, {"hasMore", false}}}});
        QTRY_VERIFY_WITH_TIMEOUT(store->snapshot().has_value(), 30000);
        store->setDraft("请继续");
        QVERIFY(store->canSend());
        store->send();
        QTRY_COMPARE(store->notice(), "指令已接收");
        QTRY_VERIFY(!store->busy());
        HistoryView view(store);
        QVERIFY(shown(view, store));
        // The store still holds the notice, so the blank line below means the panel leaves it out,
        // not that the first search cleared it.
        QCOMPARE(store->notice(), "指令已接收");
        QCOMPARE(view.noticeText(), QString());
        store->setNotice("历史加载失败：网络不可用");
        QCOMPARE(view.noticeText(), "历史加载失败：网络不可用");
    }

    void actionsOffWhileTheStoresComputerDiffers()
    {
        Store *store = harness->readyStore(true);
        QVERIFY(store);
        HistoryView view(store);
        QVERIFY(shown(view, store));
        QVERIFY(view.openButton(0)->isEnabled());
        store->chooseDevice(QStringLiteral("d2"));
        // The switch takes time, and reload() searches on whichever computer the store has at that
        // moment, so it must be complete first.
        QTRY_VERIFY(store->deviceID() == std::optional<QString>("d2"));
        view.reload();
        QTRY_VERIFY(!store->historyLoading() && view.rowCount() > 0);
        QCOMPARE(lastRequest("history").value("deviceId").toString(), "d2");
        QCOMPARE(view.capturedDevice(), "d1");
        // The wait above guarantees at least one row; over an empty list this loop would pass
        // without checking anything.
        for (int i = 0; i < view.rowCount(); ++i) {
            QVERIFY(!view.openButton(i)->isEnabled());
            QVERIFY(!view.archiveButton(i)->isEnabled());
        }
        // Back on the captured computer they work again.
        store->chooseDevice(QStringLiteral("d1"));
        view.reload();
        QTRY_VERIFY(!store->historyLoading() && view.rowCount() > 0);
        QVERIFY(view.openButton(0)->isEnabled());
    }

    void closingDropsTheReplyInFlight()
    {
        Store *store = ready();
        QVERIFY(store);
        // Held before the panel is built, since showing it sends the first search. No rows will
        // come, so shown() cannot be used here.
        harness->service->reply("history", FakeService::Reply::held());
        auto *view = new HistoryView(store);
        view->show();
        QTRY_COMPARE(sent("history"), 1);
        QVERIFY(store->historyLoading());
        view->header()->doneButton()->click();
        QVERIFY(!store->historyLoading()); // at once
        // The panel is gone before its reply arrives, so the reply meets the store alone.
        delete view;
        harness->service->sendResult(
            harness->service->messages("history").last().id(),
            QJsonObject{{"threads", QJsonArray{FakeAccount::thread("late", "迟到的回复")}},
                        {"hasMore", true}});
        // Channel replies arrive in order: once a later search has its page, the late reply
        // has been seen, and it changed nothing.
        QJsonObject fresh{{"threads", QJsonArray{FakeAccount::thread("fresh", "新的结果")}},
                          {"hasMore", false}};
        harness->service->reply("history", FakeService::Reply::ok(fresh));
        store->loadHistory("", false, false);
        QTRY_VERIFY(!store->historyLoading());
        // The two replies differ in row and in hasMore. A late reply that had been taken in would
        // show up as a second row, as the id "late", or as a further page still on offer.
        QCOMPARE(store->history().size(), 1);
        QCOMPARE(store->history().first().id, "fresh");
        QVERIFY(!store->historyMore());
    }

    void screens()
    {
        Store *store = ready();
        QVERIFY(store);
        HistoryView view(store);
        QVERIFY(shown(view, store));
        store->setNotice(QStringLiteral("已恢复，但桌面暂未打开；请关闭已归档筛选后再次打开"));
        QVERIFY(PreviewFixtures::saveLightAndDark(&view, "history-results"));
        store->setNotice(QString());
        view.searchField()->setText("没有这样的会话");
        QTest::keyClick(view.searchField(), Qt::Key_Return);
        // Return empties the rows at once, so a count of 0 proves nothing by itself; waiting for
        // the load to end also keeps a running search out of the picture.
        QTRY_VERIFY(!store->historyLoading());
        QCOMPARE(view.rowCount(), 0);
        QCOMPARE(view.countText(), "0 个结果");
        QVERIFY(PreviewFixtures::saveLightAndDark(&view, "history-empty"));
    }

    void workspaceOpensTheSheets()
    {
        Store *store = ready();
        QVERIFY(store);
        WorkspaceView workspace(store);
        workspace.openSheet(Sheet::History);
        QVERIFY(qobject_cast<HistoryView *>(workspace.sheetDialog()));
        QCOMPARE(workspace.sheet(), std::optional(Sheet::History));
        // The workspace holds one sheet at a time: opening the second replaces the first without
        // closing it by hand.
        workspace.openSheet(Sheet::Sharing);
        QCOMPARE(workspace.sheet(), std::optional(Sheet::Sharing));
        // Compared by class name, which spares including the sharing view's header.
        QVERIFY(workspace.sheetDialog() && workspace.sheetDialog()->inherits("SharingView"));
    }
};

// Supplies main() with a QApplication. The class with Q_OBJECT lives in a .cpp, so its moc output
// has to be included after it.
QTEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
