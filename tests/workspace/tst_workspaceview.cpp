/*
 * Builds real workspace widgets on a store that talks to a scripted account and service, acts on
 * them through clicks, keys and store calls, and compares what they show and send. A typical test
 * calls signedIn(), which scripts two computers, signs in and waits for the thread list, and then
 * creates its view. Answers arrive through the event loop, so effects that need a round trip are
 * polled with QTRY macros, while plain comparisons right after a call state that the effect is
 * immediate. Lists and menus are flattened to strings by entries() and menuTitles(), which makes
 * order and position part of what is checked. Many tests pick threads by index, so they depend on
 * the order written in script(). Theme, timer scale and QSettings are shared by the whole process
 * and carry over from one test to the next unless reset.
 */
#include "access/views/PinUnlockView.h"
#include "conversation/views/ChatView.h"
#include "extras/UsageMenuModel.h"
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/FakeAccess.h"
#include "support/FakeDownloads.h"
#include "support/Harnesses.h"
#include "support/PreviewFixtures.h"
#include "support/TaskProbe.h"
#include "support/Typing.h"
#include "ui/Theme.h"
#include "workspace/AccountSettingsMenu.h"
#include "workspace/NavigationRail.h"
#include "workspace/Sheet.h"
#include "workspace/SheetRouter.h"
#include "workspace/SidebarDelegate.h"
#include "workspace/SidebarModel.h"
#include "workspace/SidebarView.h"
#include "workspace/ThreadActions.h"
#include "workspace/ThreadEditView.h"
#include "workspace/WorkspaceView.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

// The workspace window driven offscreen against the fake service: sidebar lists, visits, the
// security reset, the menus and the thread edit panel. Screens are grabbed to /tmp.
class TestWorkspaceView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManagementHarness> harness;

    static QJsonObject thread(const QString &id, const QString &title, const QJsonObject &extra = {})
    {
        return FakeAccount::thread(id, title, extra);
    }

    // d1 holds pinned threads, a section, two projects, a thread without project, a running
    // thread with a job, and hostile titles; d2 is locked.
    void script()
    {
        // JSON numbers are doubles, so the epoch milliseconds are converted once here. The job of
        // a1 starts 5200 ms before this moment, so it is already about five seconds old when the
        // list is read.
        const double now = double(QDateTime::currentMSecsSinceEpoch());
        // The last argument is the role: d2 is scripted as "view", and
        // viewOnlyComputerDisablesManagement() later gives d1 the same role to switch its
        // management actions off.
        harness->account->devices = {FakeAccount::device("d1", "工作站"),
                                     FakeAccount::device("d2", "笔记本", true, false, "view")};
        // The order is relied on by index: at(1) is p2, at(3) a1, at(4) a2, at(5) g1, at(7) o1 and
        // last() the Claude thread. Inserting a thread in the middle shifts these and changes what
        // several tests act on; adding one also changes the count that signedIn() waits for.
        harness->account->threads["d1"] = {
            thread("p1", "发布说明整理", {{"is_pinned", true}, {"projectName", "orvane-client"}}),
            thread("p2", "周报：本周进展与风险", {{"is_pinned", true}, {"hasUnreadTurn", true}}),
            thread("s1", "回归测试清单",
                   {{"thread_section_id", "sec-1"},
                    {"sectionName", "发布准备"},
                    {"projectName", "orvane-client"}}),
            thread("a1", "重构同步模块并补充合并测试",
                   {{"projectName", "orvane-client"},
                    {"status", "active"},
                    {"management", QJsonObject{{"action", "archive"}, {"startedAt", now - 5200}}}}),
            thread("a2",
                   "一个非常非常长的会话标题，用来检查侧栏在宽度不足时是否正确截断而不是换行或者撑开布局",
                   {{"projectName", "orvane-client"}, {"hasUnreadTurn", true}}),
            thread("g1", "<img src=file:///etc/passwd> 网关超时排查", {{"projectName", "gateway"}}),
            thread("g2", "\u202Eتحقق من السجلات", {{"projectName", "gateway"}}),
            thread("o1", "没有项目的零散会话"),
            thread("claude:c1", "Claude 会话", {{"projectName", "gateway"}})};
        harness->account->threads["d2"] = {thread("n1", "笔记本上的会话")};
    }

    // Scripts the account, signs in with d1 unlocked and returns the store once d1's list has
    // arrived. A failed step gives nullptr instead of a test failure, so each caller checks the
    // result with QVERIFY before using it.
    Store *signedIn()
    {
        script();
        Store *store = harness->makeStore();
        // Only d1 is unlocked on this side. The tests of the unlock column need d2 to stay locked,
        // since choosing it is how they get the PIN view.
        StoreHarness::unlockLocally(store, "d1");
        if (!harness->signIn(store, {"d1"}))
            return nullptr;
        // Nine is the number of threads script() gives d1, the Claude one included, so both have
        // to change together. Waiting for loading to end as well keeps the first load from being
        // mistaken for one that a test starts later.
        if (!QTest::qWaitFor([store] { return store->threads().size() == 9 && !store->loading(); }, 5000))
            return nullptr;
        return store;
    }

    // Flattens the sidebar to one string per row, in order. A thread is its id after two spaces, a
    // foldable header has "v " when open or "> " when folded, and any other row is its bare text:
    // the open gateway group with g1 gives "v gateway", "  g1". Comparing ids keeps the long and
    // hostile titles out of the expectations.
    static QStringList entries(const SidebarModel *model)
    {
        QStringList result;
        for (int i = 0; i < model->rowCount(); ++i) {
            const SidebarEntry &entry = model->entry(i);
            switch (entry.kind) {
            case SidebarEntry::Kind::Thread:
                result << "  " + entry.row.id;
                break;
            case SidebarEntry::Kind::SectionHeader:
            case SidebarEntry::Kind::ProjectHeader:
            case SidebarEntry::Kind::RecentHeader:
                result << QString(entry.expanded ? "v " : "> ") + entry.text;
                break;
            default:
                result << entry.text;
            }
        }
        return result;
    }

    // Gives one string per action, so a position in the result is also the position in
    // menu->actions(), which tests use to trigger entries. A separator with text is a section
    // title and reads as that text, one without reads "---", and a disabled entry gets " (off)".
    static QStringList menuTitles(const QMenu *menu)
    {
        QStringList titles;
        for (const QAction *action : menu->actions())
            titles << (action->isSeparator() ? (action->text().isEmpty() ? QString("---") : action->text())
                                             : action->text() + (action->isEnabled() ? "" : " (off)"));
        return titles;
    }

    // Saves a picture of the widget with up to two open menus on top. The QVERIFY at the end
    // leaves only this helper when it fails: the test is marked failed, but its remaining lines
    // still run.
    static void save(QWidget *widget, const QString &name, QMenu *menu = nullptr, QMenu *submenu = nullptr)
    {
        // Grabbing a widget renders it and its children, not other top-level windows. Menus are
        // popups with a window of their own, so they are grabbed separately below and painted in.
        QImage image = widget->grab().toImage();
        QPainter painter(&image);
        for (QMenu *shown : {menu, submenu}) {
            if (!shown)
                continue;
            // A popup's position is in screen coordinates, while the painter works in those of the
            // grabbed widget.
            const QPoint at = widget->mapFromGlobal(shown->pos());
            painter.drawPixmap(at, shown->grab());
        }
        // The painter has to let go of the image before it is written to disk.
        painter.end();
        QVERIFY(image.save("/tmp/" + name + ".png"));
    }

    // Shows the window at its usual size with the sidebar model under the model tester.
    static bool showChecked(WorkspaceView &view)
    {
        // The tester follows the model's signals from here on and reports a broken row insertion,
        // removal or index as a failure of the running test. Being a child of the view, it is
        // deleted with it.
        new QAbstractItemModelTester(view.sidebar()->model(),
                                     QAbstractItemModelTester::FailureReportingMode::QtTest, &view);
        view.resize(1460, 900);
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    }

private Q_SLOTS:
    // Runs once before all tests. The organization name decides where QSettings reads and writes,
    // which keeps the remembered sidebar state apart from that of a normal installation.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("orvane-test-workspace");
        Theme::apply(*qApp, Theme::Scheme::Light);
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    }
    void init()
    {
        // Real durations by default: at a small scale the channel's heartbeat wants its pong
        // within a few milliseconds and a loaded machine drops the channel in the middle of a
        // test. The usage loop's test scales the timers down itself.
        durations::setScale(1.0);
        harness = std::make_unique<ManagementHarness>();
    }
    // A test's views are locals of its function, so they are already destroyed when this runs and
    // the harness goes after them.
    void cleanup() { harness.reset(); }

    // Shows the built-in demo content, with no sign-in and no script().
    void demoWindow()
    {
        Store *store = harness->makeStore();
        store->demo();
        WorkspaceView view(store);
        QVERIFY(showChecked(view));
        QCOMPARE(view.sidebar()->deviceMenuButton()->text(), "Codex");
        QCOMPARE(view.sidebar()->deviceMenuButton()->toolTip(), "我的电脑");
        // The one demo thread is listed twice, under its project and in the recent list, both of
        // which start open.
        QCOMPARE(entries(view.sidebar()->model()),
                 (QStringList{"项目", "v 原生 Linux 客户端", "  welcome", "v 最近", "  welcome"}));
        QCOMPARE(view.toolbarTitle(), store->title());
        // The demo computer is never unlocked: no lock button, the unlock column shows.
        QVERIFY(view.rail()->lockButton()->isHidden());
        // The demo's selected thread already counts as a visit, although nothing was clicked.
        QCOMPARE(view.visits().visits().size(), 1);
        save(&view, "workspace-demo");
        // The theme belongs to the application, not to this view, so it is set back to light after
        // the second picture; otherwise the following tests would start dark.
        Theme::apply(*qApp, Theme::Scheme::Dark);
        barrier::drain(); // the palette change reaches every widget
        save(&view, "workspace-demo-dark");
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

    // Walks through the whole window in one session: list, selection, account menu with usage,
    // four sheets, and then a switch to the locked computer. Each part starts from the state the
    // one before left, so the order of the blocks matters.
    void signedInWindow()
    {
        Store *store = signedIn();
        QVERIFY(store);
        // Reset times are in epoch seconds, unlike the milliseconds used for a job's start. The
        // first window resets in three hours and the second three days after that.
        const qint64 soon = QDateTime::currentSecsSinceEpoch() + 3 * 3600;
        // The answer has to be in place before the view exists, because the view asks for usage at
        // once. The window lengths are minutes: 300 is five hours and 10080 is seven days.
        harness->service->reply(
            "usage",
            FakeService::Reply::ok(
                {{"usage", QJsonObject{{"windows",
                                        QJsonArray{QJsonObject{{"usedPercent", 37.5},
                                                               {"windowDurationMins", 300},
                                                               {"resetsAt", double(soon)}},
                                                   QJsonObject{{"usedPercent", 12},
                                                               {"windowDurationMins", 10080},
                                                               {"resetsAt", double(soon + 86400 * 3)}}}}}}}));
        WorkspaceView view(store);
        QVERIFY(showChecked(view));
        SidebarModel *model = view.sidebar()->model();
        // Pinned and sectioned threads are left out of their project group: p1 and s1 both name
        // orvane-client, yet only a1 and a2 stand under it. The recent list repeats all eight
        // Codex threads in scripted order, and o1, which has no project, appears only there. The
        // section starts folded, and the Claude thread is missing because the Codex agent is
        // chosen.
        QCOMPARE(entries(model), (QStringList{"置顶",       "  p1", "  p2",
                                              "> 发布准备", "项目", "v gateway",
                                              "  g1",       "  g2", "v orvane-client",
                                              "  a1",       "  a2", "v 最近",
                                              "  p1",       "  p2", "  s1",
                                              "  a1",       "  a2", "  g1",
                                              "  g2",       "  o1"}));
        // Threads without a project are gathered in one last group. The project gateway comes
        // first although orvane-client's threads lead the scripted list.
        QCOMPARE(view.groups(), (QStringList{"gateway", "orvane-client", "其他会话"}));
        QVERIFY(!view.rail()->lockButton()->isHidden());
        model->toggleSection("发布准备");
        QVERIFY(entries(model).contains("  s1"));

        // Index 3 is a1, the thread whose list entry already says "active".
        store->select(store->threads().at(3), "d1");
        QTRY_COMPARE(store->threadID(), std::optional<QString>("a1"));
        QVERIFY(!view.threadMenuButton()->isHidden());
        // The "active" status in the list does not light the indicator. It takes the thread's own
        // state, pushed next with the same status.
        QVERIFY(!view.runningIndicatorShown());
        harness->service->push({{"type", "state"},
                                {"deviceId", "d1"},
                                {"threadId", "a1"},
                                {"state", QJsonObject{{"status", "active"}, {"turns", QJsonArray{}}}},
                                {"sync", QJsonObject{{"revision", "r1"}}}});
        QTRY_VERIFY(view.runningIndicatorShown());
        // Both scripted windows must have arrived before the account menu is opened, since its
        // usage line is built from them.
        QTRY_COMPARE(view.usage()->windows().size(), 2);

        view.rail()->accountMenu()->open();
        QMenu *menu = view.rail()->accountMenu()->openMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        // The account name and the connection state are lines to read, hence disabled. The usage
        // line shows what is left of the five-hour window, 100 - 37.5 = 62.5, and not the 88 left
        // of the weekly one.
        QCOMPARE(menuTitles(menu), (QStringList{"测试账号 (off)", "已连接 (off)", "---",
                                                "使用情况 · 剩余 62.5%", "---", "设置", "---", "退出登录"}));
        // Index 3 follows the name, the connection state and the first separator.
        QMenu *usage = menu->actions().at(3)->menu();
        QCOMPARE(menuTitles(usage).first(), "工作站 (off)");
        QCOMPARE(menuTitles(usage).size(), 5);
        menu->setActiveAction(menu->actions().at(3));
        // The submenu is popped up by hand at the top right corner of its entry, where it would
        // stand next to the menu, so that the picture shows both.
        usage->popup(menu->mapToGlobal(menu->actionGeometry(menu->actions().at(3)).topRight()));
        QTRY_VERIFY(usage->isVisible());
        barrier::drain(); // its layout and the repaints it posted
        save(&view, "workspace-signed-in", menu, usage);
        // Only the submenu is closed by hand. The account menu is left alone, because its closing
        // is checked further down when the computer changes.
        usage->close();

        // Sheets of the settings submenu and the rail.
        view.rail()->route("diagnostics");
        // Routing opens a sheet immediately, so this is a plain comparison. The sheet's value is
        // polled after reject(), and the next route is taken only when the one before is gone.
        QCOMPARE(view.sheet(), Sheet::Diagnostics);
        view.sheetDialog()->reject();
        QTRY_COMPARE(view.sheet(), std::nullopt);
        view.rail()->route("knowledge");
        QCOMPARE(view.sheet(), Sheet::Knowledge);
        view.sheetDialog()->reject();
        QTRY_COMPARE(view.sheet(), std::nullopt);
        view.rail()->route("history");
        QCOMPARE(view.sheet(), Sheet::History);
        view.sheetDialog()->reject();
        QTRY_COMPARE(view.sheet(), std::nullopt);
        view.rail()->route("updates");
        QCOMPARE(view.sheet(), Sheet::Updates);
        view.sheetDialog()->reject();
        QTRY_COMPARE(view.sheet(), std::nullopt);

        // Another computer changes the usage scope: the open menu closes at once.
        store->chooseDevice("d2");
        // Either outcome is fine: the menu object may already be gone, or it may still exist but
        // be hidden.
        QTRY_VERIFY(!view.rail()->accountMenu()->openMenu() ||
                    !view.rail()->accountMenu()->openMenu()->isVisible());
        QVERIFY(view.rail()->lockButton()->isHidden());
        // Choosing a locked computer puts the PIN view in the detail column, and that view must
        // ask for d2, not for the computer shown before.
        auto *unlock = qobject_cast<PinUnlockView *>(view.detail());
        QVERIFY(unlock);
        QCOMPARE(unlock->deviceID(), "d2");
        QTRY_VERIFY(!store->loading());
        // The title must no longer be that of a1, which was selected on d1, and must not name n1,
        // the thread of the locked computer.
        QCOMPARE(view.toolbarTitle(), "岚驿 AI");
        auto *devices = view.sidebar()->deviceMenuButton()->menu();
        devices->popup(view.sidebar()->deviceMenuButton()->mapToGlobal(
            QPoint(0, view.sidebar()->deviceMenuButton()->height())));
        QTRY_VERIFY(devices->isVisible());
        save(&view, "workspace-locked", devices);
        devices->close();
    }

    // Takes d2 through locked, unlocked and locked again, and checks that the detail column and
    // the lock button change together each time.
    void unlockAndLockSwapTheDetailColumn()
    {
        // Created before signing in and, as the first local, destroyed after the view, so it is
        // there for every access request of the test.
        FakeAccess access(*harness->service, *harness->account);
        Store *store = signedIn();
        QVERIFY(store);
        WorkspaceView view(store);
        store->chooseDevice("d2");
        QTRY_VERIFY(qobject_cast<PinUnlockView *>(view.detail()));
        QVERIFY(view.rail()->lockButton()->isHidden());
        // unlock() is asynchronous. The probe records its end and its error, so the test can wait
        // for done and, if it failed, print the error's text.
        auto unlocked = probe(store->unlock("d2", "1234"));
        QTRY_VERIFY(unlocked->done);
        QVERIFY2(!unlocked->failed(), qPrintable(unlocked->error));
        QTRY_VERIFY(!qobject_cast<PinUnlockView *>(view.detail()));
        // The unlocked computer gets the conversation screen.
        QVERIFY(qobject_cast<ChatView *>(view.detail()));
        QVERIFY(!view.rail()->lockButton()->isHidden());
        // Locking goes both ways: the PIN view returns here and exactly one lock message reaches
        // the service.
        view.rail()->lockButton()->click();
        QTRY_VERIFY(qobject_cast<PinUnlockView *>(view.detail()));
        QTRY_COMPARE(harness->service->messages("pinLock").size(), 1);
        QVERIFY(view.rail()->lockButton()->isHidden());
    }

    // Checks that the back and forward history follows the selected threads, and that a security
    // change wipes what the window remembers.
    void visitsFollowTheSelection()
    {
        Store *store = signedIn();
        QVERIFY(store);
        WorkspaceView view(store);
        // Selects a thread by id, so this test doesn't depend on list positions. An id that isn't
        // in the list selects nothing, and the visit counts below would then be off.
        const auto open = [store](const QString &id) {
            for (const Conversation &row : store->threads())
                if (row.id == id)
                    store->select(row, "d1");
        };
        open("p1");
        open("p2");
        open("a1");
        // Three threads opened in a row are three visits, with the last one current: there is
        // something behind it and nothing ahead.
        QCOMPARE(view.visits().visits().size(), 3);
        QVERIFY(view.backButton()->isEnabled());
        QVERIFY(!view.forwardButton()->isEnabled());
        // Two steps back lead from a1 over p2 to p1. The history still holds three visits; only
        // the position moved.
        view.navigate(-1);
        view.navigate(-1);
        QCOMPARE(store->threadID(), std::optional<QString>("p1"));
        QVERIFY(view.forwardButton()->isEnabled());
        QVERIFY(!view.backButton()->isEnabled());
        // Opening a thread after going back drops what lay ahead. From p1, current in p1, p2, a1,
        // opening g1 leaves p1 and g1, hence two visits and no way forward.
        open("g1");
        QCOMPARE(view.visits().visits().size(), 2);
        QVERIFY(!view.forwardButton()->isEnabled());

        // A security change clears the history and the search, and closes the edit panel.
        view.sidebar()->setShowSearch(true);
        view.sidebar()->searchField()->setText("网关");
        // Only g1 has this word in its title. Its project is called "gateway", which doesn't
        // contain it.
        QCOMPARE(view.filtered().size(), 1);
        view.edit({QUuid::createUuid(), store->threads().first(), "d1", "rename"});
        QVERIFY(view.editPanel());
        // Locking d1 counts as the security change. The history and the search text must be gone
        // when the call returns, while the edit panel may take a turn of the event loop to
        // disappear.
        store->lockAccess("d1", false);
        QCOMPARE(view.visits().visits().size(), 0);
        QCOMPARE(view.sidebar()->search(), QString());
        QTRY_VERIFY(!view.editPanel());
        // The search field itself stays open; only what was typed in it is cleared.
        QVERIFY(view.sidebar()->showSearch());
    }

    // Each sheet opens the screen registered for it; opening one closes the one before; a
    // security change closes the sheets that show something of a computer and keeps the others.
    void sheetsFollowTheRouterAndTheSecurityState_data()
    {
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<bool>("kept");
        QTest::newRow("history closes") << Sheet::History << false;
        QTest::newRow("sharing closes") << Sheet::Sharing << false;
        QTest::newRow("knowledge closes") << Sheet::Knowledge << false;
        QTest::newRow("themes stay") << Sheet::Themes << true;
        QTest::newRow("updates stay") << Sheet::Updates << true;
        QTest::newRow("diagnostics stay") << Sheet::Diagnostics << true;
        QTest::newRow("downloads stay") << Sheet::Downloads << true;
    }
    void sheetsFollowTheRouterAndTheSecurityState()
    {
        QFETCH(Sheet, sheet);
        QFETCH(bool, kept);
        Store *store = signedIn();
        QVERIFY(store);
        WorkspaceView view(store);
        // A QPointer turns null when its dialog is deleted, so the checks below tell a destroyed
        // sheet from one that is merely hidden.
        QPointer<QDialog> other;
        view.router().add(Sheet::Pair, [&other](const SheetContext &context) {
            return other = new QDialog(context.parent);
        });
        QPointer<QDialog> screen;
        Store *given = nullptr;
        // Registering a screen after the view was built makes the router use this one. The test
        // can then compare the opened dialog and the store it was given with known objects,
        // whatever the real screen would contain.
        view.router().add(sheet, [&](const SheetContext &context) {
            given = context.store;
            screen = new QDialog(context.parent);
            screen->setWindowTitle(QStringLiteral("测试页"));
            return screen.data();
        });
        // Pair is opened first so that the routed sheet has something to close. It is not among
        // the data rows; if it were, the second registration would concern the same sheet and this
        // check would lose its meaning.
        view.openSheet(Sheet::Pair);
        QVERIFY(other);
        // sheets::action() gives the string that route() understands for a sheet, so this goes the
        // way of a menu entry instead of calling openSheet().
        view.rail()->route(sheets::action(sheet));
        QCOMPARE(view.sheet(), sheet);
        QCOMPARE(view.sheetDialog(), screen.data());
        QCOMPARE(given, store);
        QCOMPARE(screen->windowModality(), Qt::WindowModal);
        QTRY_VERIFY(!other);

        store->lockAccess("d1", false);
        // A kept sheet must still be the current one and its dialog alive. A closed one is no
        // longer current as soon as lockAccess() returns, while its dialog may be deleted a little
        // later.
        if (kept) {
            QCOMPARE(view.sheet(), sheet);
            QVERIFY(screen);
        } else {
            QCOMPARE(view.sheet(), std::nullopt);
            QTRY_VERIFY(!screen);
        }
    }

    // Every stop of Tab on every sheet reads as something: no scroll area, list or text view
    // is announced without a name. Pages behind a tab bar are each looked at.
    void everySheetNamesItsStops_data()
    {
        QTest::addColumn<Sheet>("sheet");
        // The list is written by hand, so a new sheet is covered only once it is added here.
        for (Sheet sheet : {Sheet::Pair, Sheet::Diagnostics, Sheet::Updates, Sheet::History, Sheet::Sharing,
                            Sheet::Knowledge, Sheet::Themes, Sheet::Downloads})
            QTest::newRow(qPrintable(sheets::action(sheet))) << sheet;
    }
    void everySheetNamesItsStops()
    {
        QFETCH(Sheet, sheet);
        Store *store = signedIn();
        QVERIFY(store);
        WorkspaceView view(store);
        QVERIFY(showChecked(view));
        view.openSheet(sheet);
        QTRY_VERIFY(view.sheetDialog() && view.sheetDialog()->isVisible());
        QDialog *dialog = view.sheetDialog();
        // Collects the class and object name of each Tab stop without an accessible name, so a
        // failure tells which widget to look at. It is a lambda because the answer changes with
        // the page shown.
        const auto unnamed = [dialog] {
            QStringList found;
            for (QWidget *widget : dialog->findChildren<QWidget *>()) {
                // Widgets on hidden pages are passed over, as Tab can't reach them; that is why
                // the tabs are switched below. The test on the TabFocus bit also catches
                // StrongFocus and WheelFocus, which contain it.
                if (!widget->isVisibleTo(dialog) || !(widget->focusPolicy() & Qt::TabFocus))
                    continue;
                QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
                if (accessible && accessible->text(QAccessible::Name).trimmed().isEmpty())
                    found << QString::fromLatin1(widget->metaObject()->className()) + ' ' +
                                 widget->objectName();
            }
            return found;
        };
        QVERIFY2(unnamed().isEmpty(), qPrintable(unnamed().join(", ")));
        if (auto *tabs = dialog->findChild<QTabBar *>()) {
            // The page the dialog opened with has been looked at above, so the loop starts with
            // the second tab.
            for (int i = 1; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QVERIFY2(unnamed().isEmpty(), qPrintable(tabs->tabText(i) + ": " + unnamed().join(", ")));
            }
        }
    }

    // Every sheet opens with the keyboard on its first control below its header, so that typing
    // goes where the sheet shows it will (the history's search field), never on "完成" or on the
    // last control.
    void eachSheetOpensOnItsFirstControl_data()
    {
        // Each row names the control expected to have the focus, written as focusName() reads it:
        // a field's placeholder, an accessible name or a button's text.
        QTest::addColumn<Sheet>("sheet");
        QTest::addColumn<QString>("first");
        QTest::newRow("pair") << Sheet::Pair << "复制绑定码";
        QTest::newRow("diagnostics") << Sheet::Diagnostics << "分享匿名技术诊断";
        QTest::newRow("updates") << Sheet::Updates << "下载其他客户端";
        QTest::newRow("history") << Sheet::History << "搜索这台电脑的历史";
        QTest::newRow("sharing") << Sheet::Sharing << "对方账号";
        QTest::newRow("downloads") << Sheet::Downloads << "岚驿连接器 · macOS下载二维码";
        QTest::newRow("themes") << Sheet::Themes << "壁纸亮度";
    }
    void eachSheetOpensOnItsFirstControl()
    {
        QFETCH(Sheet, sheet);
        QFETCH(QString, first);
        // The downloads row expects a control that belongs to one of the listed clients, so the
        // list has to be served before the sheet opens.
        FakeDownloads::serveList(*harness->service, FakeDownloads::standardList());
        Store *store = signedIn();
        QVERIFY(store);
        WorkspaceView view(store);
        view.resize(1200, 800);
        view.show();
        // QApplication::focusWidget() is null while none of the application's windows is active.
        // The main window and then the dialog are therefore activated explicitly before the focus
        // is looked at.
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.openSheet(sheet);
        QDialog *dialog = view.sheetDialog();
        QVERIFY(dialog);
        QApplication::setActiveWindow(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // Names the focused widget the way the data rows do. A line edit without an accessible
        // name goes by its placeholder, other widgets by accessible name and then button text. The
        // class name comes last, so that a failure at least shows where the focus went; "-" means
        // there was none.
        const auto focusName = [] {
            QWidget *focus = QApplication::focusWidget();
            if (!focus)
                return QStringLiteral("-");
            if (auto *field = qobject_cast<QLineEdit *>(focus); field && field->accessibleName().isEmpty())
                return field->placeholderText();
            if (!focus->accessibleName().isEmpty())
                return focus->accessibleName();
            if (auto *button = qobject_cast<QAbstractButton *>(focus))
                return button->text();
            return QString::fromLatin1(focus->metaObject()->className());
        };
        QTRY_COMPARE(focusName(), first);
        // A control of the main window could have the same name, so the focus must also lie inside
        // the dialog.
        QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
        // Typing goes there.
        if (auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget())) {
            typing::text(QApplication::focusWidget(), QStringLiteral("部署"));
            QCOMPARE(field->text(), QStringLiteral("部署"));
        }
        dialog->reject();
    }

    // Checks that one new title in a pushed list leads to changes of single rows and not to a
    // reset, which would cost the view its scroll position and selection.
    void aChangedRowRepaintsOnlyItself()
    {
        Store *store = signedIn();
        QVERIFY(store);
        SidebarView sidebar(store);
        SidebarModel *model = sidebar.model();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        // g1 keeps its place at index 5 and its project, so no row moves. The row numbers
        // collected from the signals therefore still fit the model when they are looked up
        // afterwards.
        harness->account->threads["d1"][5] =
            thread("g1", "网关超时排查（已定位）", {{"projectName", "gateway"}});
        harness->account->pushThreads("d1");
        QTRY_COMPARE(store->threads().at(5).title, "网关超时排查（已定位）");
        QCOMPARE(reset.size(), 0);
        QSet<int> rows;
        // Each signal counts by its top left row. Using a set makes a row that was announced
        // several times count once, which the count of g1 below relies on.
        for (const QList<QVariant> &signal : changed)
            rows.insert(signal.first().toModelIndex().row());
        // a1 carries a job and ticks by itself; besides it only g1 is repainted, twice listed
        // (its project group and the recent list).
        QSet<QString> ids;
        int g1 = 0;
        for (int row : rows) {
            ids.insert(model->entry(row).row.id);
            g1 += model->entry(row).row.id == "g1";
        }
        ids.remove("a1");
        QCOMPARE(ids, QSet<QString>{"g1"});
        QCOMPARE(g1, 2);
    }

    // The word in the first row is in the titles of a2 and o1, and in that of the Claude thread,
    // which is not expected while Codex is chosen. The matches come without headers and without
    // the repetition of the recent list. For Claude, the bare first string is a caption, as a
    // foldable header would begin with "v " or "> ".
    void searchAndModes_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<Agent>("provider");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("search is one flat list") << "会话" << Agent::Codex << QStringList{"  a2", "  o1"};
        QTest::newRow("no match") << "不存在" << Agent::Codex << QStringList{"暂无会话"};
        QTest::newRow("claude list") << "" << Agent::Claude << QStringList{"Claude 会话", "  claude:c1"};
    }
    void searchAndModes()
    {
        QFETCH(QString, search);
        QFETCH(Agent, provider);
        QFETCH(QStringList, expected);
        Store *store = signedIn();
        QVERIFY(store);
        SidebarView sidebar(store);
        if (provider != store->provider()) {
            // Changing the agent loads its list, so the search waits for that. For rows that stay
            // with the store's current agent nothing is loaded.
            store->chooseProvider(provider);
            QTRY_VERIFY(!store->loading());
        }
        sidebar.setShowSearch(true);
        sidebar.searchField()->setText(search);
        // Compared without waiting: typing filters the rows already loaded.
        QCOMPARE(entries(sidebar.model()), expected);
        if (search == "会话") {
            sidebar.resize(280, 400);
            sidebar.grab().save("/tmp/workspace-search.png");
        }
        // Hiding the search field also empties it, so no invisible filter stays on the list.
        sidebar.setShowSearch(false);
        QCOMPARE(sidebar.search(), QString());
    }

    void usageRefreshesEveryMinuteWhileItsScopeLasts()
    {
        // The minute becomes 3 s, set before signing in where the heartbeat starts: its pong
        // still has half a second.
        durations::setScale(0.05);
        // With the scale of 0.05 this is 60000 * 0.05 = 3000 ms. Computing it from the scale keeps
        // the waits below right if the scale is changed.
        const int minute = durations::scaledMs(std::chrono::minutes(1));
        Store *store = signedIn();
        QVERIFY(store);
        const auto asked = [this] { return harness->service->messages("usage").size(); };
        WorkspaceView view(store);
        QTRY_COMPARE(asked(), 1);                               // at once
        // The wait is two scaled minutes, 6 s, because the second question comes after about 3 s
        // and a loaded machine needs some room.
        QTRY_COMPARE_WITH_TIMEOUT(asked(), 2, minute + minute); // a minute later
        // No scope (the Claude agent): nothing more is asked and the loop ends.
        store->chooseProvider(Agent::Claude);
        QTRY_VERIFY(UsageMenuModel::scope(*store).isEmpty());
        // Counted only after the scope is gone, so a question that was sent before that doesn't
        // spoil the comparison.
        const auto before = asked();
        // Time is what is tested here: the loop has ended, so nothing is asked in one and a half
        // minutes.
        QTest::qWait(minute + minute / 2);
        QCOMPARE(asked(), before);
        // A scope again restarts it at once.
        store->chooseProvider(Agent::Codex);
        QTRY_COMPARE(asked(), before + 1);
    }

    // Clicks where a user would, on the list's viewport, to check that the place within a row
    // decides between opening the thread and opening its menu.
    void clicksOnTheList()
    {
        Store *store = signedIn();
        QVERIFY(store);
        SidebarView sidebar(store);
        sidebar.resize(280, 900);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        SidebarModel *model = sidebar.model();
        // Finds the first row with this text. Since p1 stands both under the pinned header and in
        // the recent list, the pinned one is meant; a text that isn't shown gives -1.
        const auto rowOf = [model](const QString &shown) { return int(entries(model).indexOf(shown)); };
        // Aims at a row by its rectangle in the view, which exists only once the list is laid out;
        // the sidebar is shown first for that reason. The ellipsis is a part of the row's
        // rectangle given by the delegate, not a widget of its own that could be clicked.
        const auto click = [&](int row, bool onEllipsis = false) {
            const QRect rect = sidebar.list()->visualRect(model->index(row));
            const QPoint at = onEllipsis ? SidebarDelegate::ellipsisRect(rect).center() : rect.center();
            QTest::mouseClick(sidebar.list()->viewport(), Qt::LeftButton, {}, at);
        };

        click(rowOf("  g2"));
        QTRY_COMPARE(store->threadID(), std::optional<QString>("g2"));

        // The ellipsis opens the row's actions instead of opening the thread.
        click(rowOf("  p1"), true);
        QTRY_VERIFY(sidebar.findChild<QMenu *>() && sidebar.findChild<QMenu *>()->isVisible());
        // g2 is still selected: the click on the ellipsis of p1 has not opened p1.
        QCOMPARE(store->threadID(), std::optional<QString>("g2"));
        sidebar.findChild<QMenu *>()->close();

        // A collapsed group shows only its header; the recent list's state is remembered.
        click(rowOf("v gateway"));
        QVERIFY(entries(model).contains("> gateway"));
        // Only the row right after the header is looked at. Searching the whole list would still
        // find g1, because the recent list repeats it.
        QVERIFY(!entries(model).mid(rowOf("> gateway") + 1, 1).contains("  g1"));
        click(rowOf("v 最近"));
        QVERIFY(entries(model).contains("> 最近"));
        // The recent list comes last, so once folded its header is the last row.
        QCOMPARE(entries(model).last(), "> 最近");
        QCOMPARE(QSettings().value("sidebar.recentExpanded").toString(), "false");
        // Opening it again checks the other direction and also leaves the stored state open. The
        // setting outlives this test, and other tests expect the recent list to start open.
        click(rowOf("> 最近"));
        QCOMPARE(QSettings().value("sidebar.recentExpanded").toString(), "true");
    }

    // Switches the sidebar from one computer's threads to activity, where the threads of both
    // agents stand together under captions.
    void activityMode()
    {
        Store *store = signedIn();
        QVERIFY(store);
        SidebarView sidebar(store);
        store->setActivity(true);
        store->refreshActivity(false);
        QTRY_VERIFY(!store->activityRows().isEmpty() && !store->loading());
        QStringList captions;
        QStringList subtitles;
        // Captions are kept in order. Subtitles are collected once each in the order first met, so
        // the result shows which combinations of computer and agent occur, not how many threads
        // each has.
        for (int i = 0; i < sidebar.model()->rowCount(); ++i) {
            const SidebarEntry &entry = sidebar.model()->entry(i);
            if (entry.kind == SidebarEntry::Kind::Caption)
                captions << entry.text;
            else if (entry.kind == SidebarEntry::Kind::Thread && !subtitles.contains(entry.subtitle))
                subtitles << entry.subtitle;
        }
        QCOMPARE(captions, (QStringList{"正在执行", "未读", "置顶", "最近更新"}));
        QCOMPARE(subtitles, (QStringList{"工作站 · codex", "工作站 · claude"}));
        QCOMPARE(sidebar.searchField()->placeholderText(), "搜索全部活动");
        // The device name is searched too; nothing matching shows no empty-state text.
        sidebar.setShowSearch(true);
        // No thread title contains the computer's name, so finding the Claude thread shows that
        // the name itself is searched.
        sidebar.searchField()->setText("工作站");
        QCOMPARE(sidebar.model()->rowCount(), entries(sidebar.model()).size());
        QVERIFY(entries(sidebar.model()).contains("  claude:c1"));
        sidebar.searchField()->setText("不存在的文字");
        QCOMPARE(entries(sidebar.model()), QStringList{});
    }

    void deviceMenuListsComputersAndAgents()
    {
        Store *store = signedIn();
        QVERIFY(store);
        SidebarView sidebar(store);
        QMenu menu;
        sidebar.fillDeviceMenu(&menu);
        // Each computer is a title followed by its two agents. The positions used below follow
        // from this: 2 is Claude on d1 and 4 is Codex on d2.
        QCOMPARE(menuTitles(&menu), (QStringList{"工作站", "Codex", "Claude", "笔记本", "Codex", "Claude"}));
        // A computer that vanished while the menu was open is not chosen.
        harness->account->devices.removeLast();
        harness->account->pushDevices();
        QTRY_COMPARE(store->devices().size(), 1);
        // The menu was filled before d2 vanished and still has its entry. Triggering it must leave
        // d1 chosen, while the entry of d1 after it still works.
        menu.actions().at(4)->trigger();
        QCOMPARE(store->deviceID(), std::optional<QString>("d1"));
        menu.actions().at(2)->trigger();
        QCOMPARE(store->provider(), Agent::Claude);
    }

    // What screen readers hear of the workspace's menus: the thread menu and the computer menu
    // are named as they read on screen, and each agent of the computer menu says whose it is
    // (its section title is not read), while still acting as the menu's own item.
    void menusAreNamedForScreenReaders()
    {
        Store *store = signedIn();
        QVERIFY(store);
        WorkspaceView view(store);
        QVERIFY(showChecked(view));
        // The first thread, p1, is pinned, which is why its menu is expected to offer unpinning.
        store->select(store->threads().at(0), "d1");
        QTRY_COMPARE(store->threadID(), std::optional<QString>("p1"));
        // Opens the button's menu below it and returns it once visible, or nullptr if it doesn't
        // show in time, which the caller checks.
        const auto pop = [](QToolButton *button) -> QMenu * {
            QMenu *menu = button->menu();
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
            return QTest::qWaitFor([menu] { return menu->isVisible(); }) ? menu : nullptr;
        };
        // Section titles and separators have another role and are left out, so only the entries
        // that can be chosen are compared.
        const auto items = [](QAccessibleInterface *menu) {
            QStringList names;
            for (int i = 0; i < menu->childCount(); ++i)
                if (menu->child(i)->role() == QAccessible::MenuItem)
                    names << menu->child(i)->text(QAccessible::Name);
            return names;
        };

        QMenu *threadMenu = pop(view.threadMenuButton());
        QVERIFY(threadMenu);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(threadMenu);
        QCOMPARE(accessible->role(), QAccessible::PopupMenu);
        QCOMPARE(accessible->text(QAccessible::Name), "会话操作");
        QVERIFY(items(accessible).contains("取消置顶"));
        threadMenu->close();
        // The row's own menu (its ellipsis button, its context menu) is the same.
        QMenu rowMenu;
        // Row 0 is the header of the pinned threads, so row 1 is p1, the same thread as in the
        // window's own menu.
        view.sidebar()->fillRowMenu(&rowMenu, 1);
        QCOMPARE(QAccessible::queryAccessibleInterface(&rowMenu)->text(QAccessible::Name), "会话操作");

        auto *deviceButton = view.sidebar()->deviceMenuButton();
        QMenu *devices = deviceButton->menu();
        devices->popup(deviceButton->mapToGlobal(QPoint(0, deviceButton->height())));
        QTRY_VERIFY(devices->isVisible());
        accessible = QAccessible::queryAccessibleInterface(devices);
        QCOMPARE(accessible->role(), QAccessible::PopupMenu);
        QCOMPARE(accessible->text(QAccessible::Name), "选择电脑");
        QCOMPARE(items(accessible),
                 (QStringList{"Codex（工作站）", "Claude（工作站）", "Codex（笔记本）", "Claude（笔记本）"}));
        save(&view, "workspace-device-menu", devices);
        // Each named item is still the menu's: in its place, focused when the arrows reach it,
        // pressed by its action.
        QTest::keyClick(devices, Qt::Key_Down);
        // The arrow keys pass over the section title: the first press reaches Codex of the first
        // computer and the second its Claude entry.
        QTest::keyClick(devices, Qt::Key_Down);
        const int active = int(devices->actions().indexOf(devices->activeAction()));
        QCOMPARE(devices->actions().at(active)->text(), "Claude");
        // An accessible child has the same index as its action, which indexOfChild() confirms
        // below. A replaced item that lost its place would break this.
        QAccessibleInterface *claude = accessible->child(active);
        QCOMPARE(claude->text(QAccessible::Name), "Claude（工作站）");
        QVERIFY(claude->state().focused);
        QCOMPARE(claude->parent(), accessible);
        QCOMPARE(accessible->indexOfChild(claude), active);
        QVERIFY(accessible->rect().contains(claude->rect()));
        // Presses the item as a screen reader would, without mouse or keyboard. The changed agent
        // shows that the press reached the menu's action.
        claude->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(store->provider(), Agent::Claude);
        devices->close();

        // The rows of the list read as they show: a thread as the way to open it, a caption or a
        // group by its text.
        store->chooseProvider(Agent::Codex);
        // The Claude list has just two rows, a caption and a thread. More than three rows means
        // the Codex list is back, and the loop below reads the first four.
        QTRY_VERIFY(view.sidebar()->model()->rowCount() > 3);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view.sidebar()->list());
        QCOMPARE(list->text(QAccessible::Name), "会话列表");
        QStringList rows;
        for (int i = 0; i < 4; ++i)
            rows << list->child(i)->text(QAccessible::Name);
        QCOMPARE(rows,
                 (QStringList{"置顶", "打开会话 发布说明整理", "打开会话 周报：本周进展与风险", "发布准备"}));
    }

    // Compares the menus of a Codex and a Claude thread and triggers some entries to see what they
    // copy, send or ask to edit.
    void threadActionsByAgent()
    {
        Store *store = signedIn();
        QVERIFY(store);
        QMenu codex;
        std::optional<ThreadEdit> edit;
        // p2 is pinned and has an unread turn, so its menu offers to unpin it and to mark it as
        // read.
        threadactions::fill(&codex, store, store->threads().at(1), "d1",
                            [&](const ThreadEdit &e) { edit = e; });
        QStringList titles = menuTitles(&codex);
        // Only the entries and their order matter here, so the mark for disabled ones is removed;
        // viewOnlyComputerDisablesManagement() looks at what is enabled.
        for (QString &title : titles)
            title.remove(" (off)");
        QCOMPARE(titles, (QStringList{"在桌面打开", "取消置顶", "标记为已读", "移至分区…", "重命名…", "---",
                                      "复制会话 ID", "复制桌面链接", "---", "归档会话"}));
        codex.actions().at(7)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), "codex://threads/p2");
        QVERIFY(codex.actions().at(1)->isEnabled());
        codex.actions().at(1)->trigger(); // "取消置顶" on a pinned thread
        QTRY_COMPARE(harness->service->messages("pin").size(), 1);
        QCOMPARE(harness->service->messages("pin").first().json.value("pinned"), QJsonValue(false));
        codex.actions().at(4)->trigger();
        QVERIFY(edit);
        QCOMPARE(edit->action, "rename");
        const QUuid first = edit->id;
        // Choosing the same entry again must give a new id, so that two requests to rename the
        // same thread can be told apart.
        codex.actions().at(4)->trigger();
        QVERIFY(edit->id != first);

        QMenu claude;
        threadactions::fill(&claude, store, store->threads().last(), "d1", [](const ThreadEdit &) {});
        titles = menuTitles(&claude);
        for (QString &title : titles)
            title.remove(" (off)");
        QCOMPARE(titles, (QStringList{"重命名…", "---", "复制会话 ID", "---", "移出列表（保留历史）"}));
        // The id is copied whole, with its "claude:" prefix.
        claude.actions().at(2)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), "claude:c1");
    }

    void viewOnlyComputerDisablesManagement()
    {
        Store *store = signedIn();
        QVERIFY(store);
        // Everything about d1 but its role stays the same. The wait below makes sure the store
        // knows the new role before the menu is filled.
        harness->account->devices[0] = FakeAccount::device("d1", "工作站", true, true, "view");
        harness->account->pushDevices();
        QTRY_COMPARE(store->device()->role, "view");
        QMenu menu;
        // a2 has no job running, so what is disabled here is due to the role. Copying changes
        // nothing on the computer and stays available.
        threadactions::fill(&menu, store, store->threads().at(4), "d1", [](const ThreadEdit &) {});
        QStringList enabled;
        for (const QAction *action : menu.actions())
            if (!action->isSeparator() && action->isEnabled())
                enabled << action->text();
        QCOMPARE(enabled, (QStringList{"复制会话 ID", "复制桌面链接"}));
    }

    void jobLineRepaintsOnlyItsRow()
    {
        // Holds back the end of the archive job until release(), so the test can look at the row
        // while the job runs.
        harness->management.held.insert("archive");
        Store *store = signedIn();
        QVERIFY(store);
        SidebarView sidebar(store);
        SidebarModel *model = sidebar.model();
        const Conversation row = store->threads().at(7); // o1, listed once in the recent list
        QSignalSpy changed(model, &SidebarModel::repaintRequested);
        QSignalSpy heights(model, &SidebarModel::heightsChanged);
        QString id;
        // Progress is addressed by the request's id, which is chosen on the sending side. It is
        // read from the message as it arrives at the service.
        connect(harness->service.get(), &FakeService::messageReceived, this, [&](const QJsonObject &m) {
            if (m.value("action").toString() == "archive")
                id = m.value("id").toString();
        });
        store->runManagement("archive", row, "d1");
        QTRY_VERIFY(!id.isEmpty());
        QCOMPARE(heights.size(), 1); // the row grew a job line
        // Drops the repaints caused by starting the job, so that only those of the progress
        // message are counted.
        changed.clear();
        harness->service->sendProgress(id, FakeManagement::phase("approval"));
        // Jobs are keyed by computer and thread, joined by a bar.
        QTRY_VERIFY(store->jobs().value("d1|o1").value("phase").toString() == "approval");
        QSet<QString> repainted;
        for (const QList<QVariant> &signal : changed)
            for (const int row : signal.first().value<QList<int>>())
                repainted.insert(model->entry(row).row.id);
        repainted.remove("a1"); // ticks for its own job
        QCOMPARE(repainted, QSet<QString>{"o1"});
        // Still one: the new phase changes the text of the job line, not the height of the row, so
        // the list need not be laid out again.
        QCOMPARE(heights.size(), 1);
        harness->management.release("archive");
        QTRY_VERIFY(!store->jobs().contains("d1|o1"));
    }

    void binding_data()
    {
        QTest::addColumn<QJsonValue>("code");
        QTest::addColumn<bool>("opens");
        QTest::newRow("code") << QJsonValue("K7Q2-9XLM") << true;
        QTest::newRow("no code") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("empty code") << QJsonValue("") << false;
    }
    // Asks for a pairing code through the rail. The sheet opens only when the answer contains a
    // code; a missing or empty one leaves the window as it is and gives a notice.
    void binding()
    {
        QFETCH(QJsonValue, code);
        QFETCH(bool, opens);
        harness->management.pairCode = code;
        Store *store = signedIn();
        QVERIFY(store);
        WorkspaceView view(store);
        view.rail()->route("pair");
        QTRY_VERIFY(harness->service->requests("/api/pair").size() == 1);
        if (opens) {
            QTRY_COMPARE(view.sheet(), Sheet::Pair);
            QCOMPARE(view.pairCode(), "K7Q2-9XLM");
            view.sheetDialog()->grab().save("/tmp/workspace-pair.png");
        } else {
            QTRY_COMPARE(store->notice(), "绑定码获取失败，请稍后重试");
            QCOMPARE(view.sheet(), std::nullopt);
        }
    }

    void accountMenu_data()
    {
        QTest::addColumn<bool>("withWindows");
        QTest::addColumn<bool>("canShare");
        QTest::addColumn<bool>("connected");
        QTest::newRow("no usage") << false << false << false;
        QTest::newRow("usage, owner") << true << true << true;
    }
    void accountMenu()
    {
        QFETCH(bool, withWindows);
        QFETCH(bool, canShare);
        QFETCH(bool, connected);
        AccountSettingsMenu button;
        // The menu is built from a plain value, with no store behind it. An ampersand marks a
        // shortcut letter in menu texts, so the name has to appear doubled, as "A&&B", to be shown
        // as written.
        AccountSettingsMenu::Value value{"A&B", connected, "当前电脑", {}, canShare, ""};
        // The second number is the percentage left, not used: 40 gives the 40% of the usage line
        // expected below.
        if (withWindows)
            value.windows = {{0, 40, 300, QDateTime::currentDateTimeUtc().addSecs(600)}};
        QStringList chosen;
        button.setAction([&](const QString &action) { chosen << action; });
        QMenu *menu = button.buildMenu(value);
        QStringList expected{"A&&B (off)", connected ? "已连接 (off)" : "正在重连 (off)", "---"};
        if (withWindows)
            expected << "使用情况 · 剩余 40%"
                     << "---";
        expected << "设置"
                 << "---"
                 << "退出登录";
        QCOMPARE(menuTitles(menu), expected);
        // The usage line and the separator after it push the settings entry from position 3 to 5.
        QMenu *settings = menu->actions().at(withWindows ? 5 : 3)->menu();
        QCOMPARE(
            menuTitles(settings),
            (QStringList{"字体与间距…", "软件更新…", "隐私与诊断…", "外观与主题…", "绑定新电脑…",
                         canShare ? "共享与设备设置…" : "共享与设备设置… (off)", "---", "下载其他客户端…"}));
        settings->actions().at(2)->trigger();
        menu->actions().last()->trigger();
        QCOMPARE(chosen, (QStringList{"diagnostics", "logout"}));
        // No parent was given for the menu, so the test deletes it itself.
        delete menu;
    }

    void renamePanel()
    {
        Store *store = signedIn();
        QVERIFY(store);
        Conversation untitled(QJsonObject{{"id", "u1"}});
        ThreadEditView panel(store, {QUuid::createUuid(), untitled, "d1", "rename"});
        auto *name = panel.findChild<QLineEdit *>();
        // A thread without a title starts with the placeholder name in the field.
        QCOMPARE(name->text(), "未命名会话");
        name->setText(QString(130, QChar(0x4F1A)));
        // A name is cut to 120 characters: 130 go in and 120 come out.
        QCOMPARE(panel.fields(), (QJsonObject{{"name", QString(120, QChar(0x4F1A))}}));
        // A name of spaces only can't be saved: Return must neither close the panel nor send
        // anything, while Escape still closes it.
        name->setText("   ");
        QSignalSpy finished(&panel, &QDialog::finished);
        panel.show();
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(finished.size(), 0);
        QTest::keyClick(&panel, Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(harness->service->messages("rename").size(), 0);
        panel.grab().save("/tmp/workspace-rename.png");

        ThreadEditView saving(store, {QUuid::createUuid(), store->threads().first(), "d1", "rename"});
        saving.findChild<QLineEdit *>()->setText(" " + QString(130, 'x'));
        saving.save();
        QTRY_COMPARE(harness->service->messages("rename").size(), 1);
        // The cut counts the leading space, which is not trimmed: of 1 + 130 characters, the space
        // and 119 letters remain.
        QCOMPARE(harness->service->messages("rename").first().json.value("name").toString(),
                 " " + QString(119, 'x'));
    }

    void sectionPanel_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QJsonValue>("sent");
        QTest::newRow("listed") << false << "s2" << QStringList{"不在分区中", "工作", "个人"}
                                << QJsonValue("s2");
        // A thread may be in a section that the computer doesn't list. That section is added at
        // the end under the thread's own section name, so that saving without a change doesn't
        // move the thread.
        QTest::newRow("not listed stays")
            << false << "gone" << QStringList{"不在分区中", "工作", "个人", "旧分区"} << QJsonValue("gone");
        // Being in no section is sent as JSON null, not as an empty string.
        QTest::newRow("none is null")
            << false << "" << QStringList{"不在分区中", "工作", "个人"} << QJsonValue(QJsonValue::Null);
        QTest::newRow("load fails") << true << "" << QStringList{"不在分区中"}
                                    << QJsonValue(QJsonValue::Null);
    }
    void sectionPanel()
    {
        QFETCH(bool, fails);
        QFETCH(QString, current);
        QFETCH(QStringList, options);
        QFETCH(QJsonValue, sent);
        Store *store = signedIn();
        QVERIFY(store);
        // The answer is set before the panel exists, because the panel starts loading as soon as
        // it is built. Of the three sections served, the one named "系统" must not be offered, so it
        // appears in none of the expected lists.
        if (fails)
            harness->service->reply("sections", FakeService::Reply::fail("电脑暂时无法读取分区"));
        else
            harness->service->reply(
                "sections",
                FakeService::Reply::ok(
                    {{"sections", QJsonArray{QJsonObject{{"id", "s1"}, {"name", "工作"}},
                                             QJsonObject{{"id", "01984de2-8f74-7c91-a3b2-5c5e937cf318"},
                                                         {"name", "系统"}},
                                             QJsonObject{{"id", "s2"}, {"name", "个人"}}}}}));
        QJsonObject raw{{"id", "t1"}, {"title", "会话"}};
        // The key is left out for an empty value, so the thread looks like one that never had a
        // section.
        if (!current.isEmpty())
            raw.insert("thread_section_id", current);
        if (current == "gone")
            raw.insert("sectionName", "旧分区");
        ThreadEditView panel(store, {QUuid::createUuid(), Conversation(raw), "d1", "section"});
        QVERIFY(panel.loading());
        QTRY_VERIFY(!panel.loading());
        auto *picker = panel.findChild<QComboBox *>();
        QStringList shown;
        for (int i = 0; i < picker->count(); ++i)
            shown << picker->itemText(i);
        QCOMPARE(shown, options);
        QCOMPARE(panel.fields().value("sectionId"), sent);
        QCOMPARE(harness->service->messages("sections").first().json.value("deviceId").toString(), "d1");
        QCOMPARE(panel.error().isEmpty(), !fails);
        // Only the failing row has an error label to look at; the others end here.
        if (!fails)
            return;
        // The failure reads in the theme's red of each palette.
        QLabel *error = nullptr;
        // The label is found by its text, which must be exactly what error() returns.
        for (QLabel *label : panel.findChildren<QLabel *>())
            if (label->text() == panel.error())
                error = label;
        QVERIFY(error);
        panel.show();
        QVERIFY(error->isVisible());
        // The palette is changed while the panel is open, so the label has to follow the theme and
        // not keep the colour it was created with.
        for (const auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            Theme::apply(*qApp, scheme);
            QCOMPARE(error->palette().color(QPalette::WindowText),
                     Theme::color(Theme::palette(scheme), Theme::Role::Destructive));
        }
        QVERIFY(PreviewFixtures::saveLightAndDark(&panel, "workspace-section-error"));
    }
};

// Creates the application and runs the private slots as tests, each function with a _data partner
// once per row. The moc output is included below because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(TestWorkspaceView)
#include "tst_workspaceview.moc"
