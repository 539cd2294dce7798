/*
 * Sends key presses to the workspace and its parts and checks where the focus lands, what the
 * store or service then holds, and where the focus ring is drawn. Tests start from signedIn(), a
 * store with three known threads on d1, or from ThreadsHarness when a conversation must be open;
 * the ring and menu geometry tests at the end need less. Keyboard tests call activate() before the
 * first key, because a window that is not active has no focus widget. Tab order is recorded as a
 * list of names and compared afterwards, so a failure prints the path the keyboard took.
 */
#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/transcript/views/ConversationTimeline.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/views/ChatView.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/FakeAccount.h"
#include "support/Harnesses.h"
#include "support/Typing.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"
#include "workspace/AccountSettingsMenu.h"
#include "workspace/NavigationRail.h"
#include "workspace/SidebarModel.h"
#include "workspace/SidebarView.h"
#include "workspace/ThreadEditView.h"
#include "workspace/WorkspaceView.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

// The workspace from the keyboard alone: Tab through the rail into the thread list, Up/Down and
// Return, the actions menu from the Menu key, Ctrl+F and Escape in the search, the rename panel,
// and the focus ring that shows where the keyboard is.
class TestKeyboard : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManagementHarness> harness;

    Store *signedIn()
    {
        // Filled in before the store signs in, so the first list it loads is this one. Tests rely
        // on t1 being followed by t2, and on the titles.
        harness->account->devices = {FakeAccount::device("d1", "工作站")};
        harness->account->threads["d1"] = {FakeAccount::thread("t1", "发布说明整理"),
                                           FakeAccount::thread("t2", "周报：本周进展与风险"),
                                           FakeAccount::thread("t3", "网关超时排查")};
        Store *store = harness->makeStore();
        // railButtonsKeepTheirPlacesWhenTheLockButtonComes() depends on this unlocked state: it
        // begins with the lock button visible.
        StoreHarness::unlockLocally(store, "d1");
        if (!harness->signIn(store, {"d1"}))
            return nullptr;
        // Three threads may be listed while the load is still finishing, so both are awaited; a
        // timeout gives null, as a failed sign-in does.
        if (!QTest::qWaitFor([store] { return store->threads().size() == 3 && !store->loading(); }, 5000))
            return nullptr;
        return store;
    }

    static bool activate(QWidget *window)
    {
        window->show();
        // Focus changes reach QApplication::focusWidget() for the active window; without this, a
        // shown window could leave it null and each key test would fail for the wrong reason.
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window);
    }

    // Presses Tab until `done` holds; the focused widgets on the way, by accessible name or class.
    static QStringList tabUntil(QWidget *window, const std::function<bool()> &done, int limit = 40)
    {
        QStringList path;
        // The condition is tested before each press, so a focus already in place gives an empty
        // path. The limit ends a Tab cycle that does not reach the goal; the function does not
        // report that, so callers check the goal again.
        for (int i = 0; i < limit && !done(); ++i) {
            // Sent to the window itself, whose Tab handling moves the focus on from whichever
            // child has it.
            QTest::keyClick(window, Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            path << (focus ? (focus->accessibleName().isEmpty()
                                  ? QString::fromLatin1(focus->metaObject()->className())
                                  : focus->accessibleName())
                           : QStringLiteral("-"));
        }
        return path;
    }

    // Empty without a current row, the id for a thread, and the text in brackets for another kind
    // of row, so a failed comparison tells the three apart.
    static QString currentThread(SidebarView *sidebar)
    {
        const QModelIndex current = sidebar->list()->currentIndex();
        if (!current.isValid())
            return {};
        const SidebarEntry &entry = sidebar->model()->entry(current.row());
        return entry.kind == SidebarEntry::Kind::Thread ? entry.row.id
                                                        : QStringLiteral("(%1)").arg(entry.text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings opened without explicit names take the organization name, which keeps what
        // these tests store apart from other programs' settings.
        QCoreApplication::setOrganizationName("orvane-test-keyboard");
        Theme::apply(*qApp, Theme::Scheme::Light);
        FocusRing::install(qApp);
    }
    void init()
    {
        durations::setScale(1.0);
        harness = std::make_unique<ManagementHarness>();
    }
    void cleanup() { harness.reset(); }

    void tabReachesTheListAndReturnOpensTheSecondThread()
    {
        Store *store = signedIn();
        QVERIFY(store);
        // Opened before the view exists, so the list already has an open row for the keyboard to
        // start on.
        store->select(store->threads().first(), "d1");
        QTRY_COMPARE(store->threadID(), std::optional<QString>("t1"));
        WorkspaceView view(store);
        view.resize(1100, 700);
        QVERIFY(activate(&view));
        auto *sidebar = view.findChild<SidebarView *>();
        QVERIFY(sidebar);

        const QStringList path = tabUntil(&view, [sidebar] { return sidebar->list()->hasFocus(); });
        QVERIFY2(sidebar->list()->hasFocus(), qPrintable(path.join(" → ")));
        // The rail comes first, from top to bottom.
        const qsizetype chat = path.indexOf("聊天"), knowledge = path.indexOf("技能与上下文"),
                        history = path.indexOf("历史会话");
        // indexOf() gives -1 for a missing name. With the first at 0 or more and each next one
        // larger, a missing name fails the check as well as a wrong order.
        QVERIFY2(chat >= 0 && chat < knowledge && knowledge < history, qPrintable(path.join(" → ")));
        // Then the sidebar's header above its list.
        const qsizetype search = path.indexOf("搜索会话");
        // The last entry of the path is the list, where tabbing stopped, so being before it places
        // the search above the list.
        QVERIFY2(history < search && search < path.size() - 1, qPrintable(path.join(" → ")));
        // The keyboard starts on the open thread's row.
        QCOMPARE(currentThread(sidebar), "t1");
        view.grab().save("/tmp/keyboard-sidebar-focus.png");

        // Down moves the current row; the store is expected on t2 after Return, not before.
        QTest::keyClick(sidebar->list(), Qt::Key_Down);
        QCOMPARE(currentThread(sidebar), "t2");
        QTest::keyClick(sidebar->list(), Qt::Key_Return);
        QTRY_COMPARE(store->threadID(), std::optional<QString>("t2"));
        // Opening rebuilt the list; the keyboard stays on the row it opened.
        QCOMPARE(currentThread(sidebar), "t2");
        // Moving away again shows that the list, rebuilt by the opening, still takes arrow keys
        // and counts from t2.
        QTest::keyClick(sidebar->list(), Qt::Key_Up);
        QCOMPARE(currentThread(sidebar), "t1");

        // Tab goes on from the list to the toolbar.
        const QStringList after = tabUntil(&view, [] {
            QWidget *focus = QApplication::focusWidget();
            return focus && focus->accessibleName() == QStringLiteral("刷新会话（Ctrl+R）");
        });
        QVERIFY2(QApplication::focusWidget()->accessibleName() == QStringLiteral("刷新会话（Ctrl+R）"),
                 qPrintable(after.join(" → ")));
    }

    void menuKeyAndShiftF10OpenTheRowsActions_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    void menuKeyAndShiftF10OpenTheRowsActions()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        Store *store = signedIn();
        QVERIFY(store);
        SidebarView sidebar(store);
        sidebar.resize(260, 500);
        QVERIFY(activate(&sidebar));
        sidebar.list()->setFocus(Qt::TabFocusReason);
        // No thread has been opened here, so the first Down must land on the first thread; a stop
        // on a row of another kind would come back in brackets.
        QTest::keyClick(sidebar.list(), Qt::Key_Down);
        QCOMPARE(currentThread(&sidebar), "t1");
        QTest::keyClick(sidebar.list(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The menu has to open without blocking: a menu run with its own event loop would keep
        // keyClick() from returning and this line from being reached.
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QStringList titles;
        for (const QAction *action : menu->actions())
            titles << action->text();
        // The titles are searched as one joined string, so an entry whose text holds more than
        // this word still counts, and a failure prints the whole menu.
        QVERIFY2(titles.join('|').contains(QStringLiteral("重命名")), qPrintable(titles.join('|')));
        // An open popup takes the keyboard for the whole application, so it is closed before the
        // sidebar is destroyed and the next test begins.
        menu->close();
    }

    void ctrlFAndEscapeInTheSearch()
    {
        Store *store = signedIn();
        QVERIFY(store);
        SidebarView sidebar(store);
        sidebar.resize(260, 500);
        QVERIFY(activate(&sidebar));
        sidebar.list()->setFocus(Qt::TabFocusReason);
        QVERIFY(!sidebar.showSearch());

        // Pressed while the list has the focus; the search must open and take the focus from it in
        // one step.
        QTest::keyClick(&sidebar, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(sidebar.showSearch());
        QVERIFY(sidebar.searchField()->hasFocus());
        typing::text(sidebar.searchField(), QStringLiteral("周报"));
        QCOMPARE(sidebar.search(), QStringLiteral("周报"));

        // Escape works in two stages. With text in the field it clears the text and leaves the
        // search open; with the field empty, the second press closes the search and hands the
        // focus back to the list.
        QTest::keyClick(sidebar.searchField(), Qt::Key_Escape);
        QVERIFY(sidebar.showSearch());
        QCOMPARE(sidebar.searchField()->text(), QString());
        QCOMPARE(sidebar.search(), QString());
        QTest::keyClick(sidebar.searchField(), Qt::Key_Escape);
        QVERIFY(!sidebar.showSearch());
        QVERIFY(sidebar.list()->hasFocus());
    }

    void renamePanelStartsWithTheNameSelected()
    {
        Store *store = signedIn();
        QVERIFY(store);
        // at(1) is t2, so the name expected to be selected below is the second title from
        // signedIn().
        ThreadEditView panel(store, {QUuid::createUuid(), store->threads().at(1), "d1", "rename"});
        QVERIFY(activate(&panel));
        auto *name = panel.findChild<QLineEdit *>();
        QVERIFY(name->hasFocus());
        QCOMPARE(name->selectedText(), QStringLiteral("周报：本周进展与风险"));
        // Typed into whatever has the focus rather than into the field directly, so focus is
        // tested too. The selected name is replaced; without the selection the new text would be
        // added to the old.
        typing::text(QApplication::focusWidget(), QStringLiteral("新的周报"));
        QCOMPARE(name->text(), QStringLiteral("新的周报"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(harness->service->messages("rename").size(), 1);
        QCOMPARE(harness->service->messages("rename").first().json.value("name").toString(), "新的周报");
    }

    // Tab from the open thread's header reads the conversation in order: the transcript, its
    // messages, the timeline and "回到底部", the composer's controls, "跟随最新"; Shift+Tab
    // comes back the same way.
    void tabFromTheHeaderReadsTheConversationInOrder()
    {
        ThreadsHarness threads;
        Store *store = threads.openThread();
        QVERIFY(store);
        WorkspaceView view(store);
        view.resize(1100, 760);
        QVERIFY(activate(&view));
        auto *chat = view.findChild<ChatView *>();
        QVERIFY(chat);
        TranscriptView *transcript = chat->transcript();
        // Stops appear as the messages are laid out. Waiting for four of them means the reading
        // order is compared over several messages and not over an empty list.
        QTRY_VERIFY(transcript->tabStops().size() >= 4);
        QTRY_VERIFY(store->metadataReady());
        // A draft in the composer: "发送" is a stop too.
        typing::text(chat->composer()->editor(), QStringLiteral("看一下"));
        // Tab skips disabled widgets, so "send" can be among the expected stops only once the
        // draft has enabled it.
        QTRY_VERIFY(chat->composer()->findChild<QWidget *>(QStringLiteral("send"))->isEnabled());
        // The forward pass starts from this button and the backward pass ends on it.
        QToolButton *refresh = nullptr;
        for (QToolButton *button : view.findChildren<QToolButton *>())
            if (button->accessibleName() == QStringLiteral("刷新会话（Ctrl+R）"))
                refresh = button;
        QVERIFY(refresh);
        // What the keyboard is on, the messages' stops as one step of reading.
        const auto place = [chat, transcript, refresh] {
            QWidget *focus = QApplication::focusWidget();
            if (!focus)
                return QStringLiteral("-");
            // Particular widgets are compared before the viewport and the composer, so one that
            // also lies inside a container keeps its own name.
            if (focus == refresh)
                return QStringLiteral("刷新会话");
            if (focus == transcript)
                return QStringLiteral("会话消息");
            if (focus == transcript->timeline())
                return QStringLiteral("消息时间线");
            if (focus == transcript->bottomButton())
                return QStringLiteral("回到底部");
            if (transcript->viewport()->isAncestorOf(focus))
                return QStringLiteral("消息");
            if (chat->composer()->isAncestorOf(focus))
                return focus->objectName();
            if (focus->objectName() == QStringLiteral("follow"))
                return QStringLiteral("跟随最新");
            // A stop nobody expected gets a name too, so it turns up in the path and fails the
            // comparison visibly.
            return focus->accessibleName().isEmpty() ? QString::fromLatin1(focus->metaObject()->className())
                                                     : focus->accessibleName();
        };
        const QList<QWidget *> stops = transcript->tabStops();
        // However many messages there are, they appear here as one entry; the single stops are
        // compared separately through the messages list.
        const QStringList expected{
            QStringLiteral("会话消息"),   QStringLiteral("消息"),    QStringLiteral("消息时间线"),
            QStringLiteral("回到底部"),   QStringLiteral("editor"),  QStringLiteral("addImage"),
            QStringLiteral("permission"), QStringLiteral("model"),   QStringLiteral("effort"),
            QStringLiteral("send"),       QStringLiteral("跟随最新")};
        // The order matters: the backward pass sets no focus of its own and goes on from "跟随最新",
        // where the forward pass ended.
        for (const bool forward : {true, false}) {
            if (forward)
                refresh->setFocus(Qt::TabFocusReason);
            QStringList path;
            QList<QWidget *> messages;
            for (int i = 0; i < 40; ++i) {
                // Sent to the focused widget, unlike in tabUntil(), so a widget with its own Tab
                // handling, such as an editor, gets its say.
                QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab);
                // Gives work queued by the focus change a few rounds to run before the focus is
                // read.
                for (int j = 0; j < 5; ++j)
                    QCoreApplication::processEvents();
                const QString here = place();
                if (here == QStringLiteral("消息"))
                    messages << QApplication::focusWidget();
                // Merges neighbouring messages: message, message, timeline becomes "消息", "消息时间线".
                // Another name repeated is kept, so a Tab that is stuck on one control makes the
                // path wrong instead of going unnoticed.
                if (path.isEmpty() || path.last() != here || here != QStringLiteral("消息"))
                    path << here;
                if (here == (forward ? QStringLiteral("跟随最新") : QStringLiteral("刷新会话")))
                    break;
            }
            QStringList wanted = expected;
            if (!forward) {
                // Reversed, the list begins with "跟随最新", where the keyboard already stands, so
                // that entry is dropped and "send" comes first; the refresh button is added as the
                // final stop.
                std::reverse(wanted.begin(), wanted.end());
                wanted.removeFirst();
                wanted << QStringLiteral("刷新会话");
            }
            QVERIFY2(path == wanted, qPrintable(path.join(QStringLiteral(" → "))));
            // Every message stop on screen, once each, in reading order.
            QList<QWidget *> order = stops;
            if (!forward)
                std::reverse(order.begin(), order.end());
            // Widgets are compared, not names, so a message skipped, visited twice or out of order
            // fails here although the merged path looks right.
            QCOMPARE(messages, order);
        }
    }

    void focusRingFollowsTheKeyboardOnly_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void focusRingFollowsTheKeyboardOnly()
    {
        QFETCH(bool, dark);
        Theme::apply(*qApp, dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
        Store *store = signedIn();
        QVERIFY(store);
        NavigationRail rail(store);
        rail.resize(52, 600);
        QVERIFY(activate(&rail));
        FocusRing *ring = FocusRing::install(qApp);
        // The ring depends on the reason for the focus: the same button gets it with the Tab
        // reason here and goes without it under the mouse reason below.
        rail.chatButton()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(ring->target(), rail.chatButton());
        // The button's rectangle in the rail's coordinates, to set against the overlay's geometry;
        // the ring must enclose the whole button.
        const QRect button(rail.chatButton()->mapTo(&rail, QPoint(0, 0)), rail.chatButton()->size());
        QVERIFY2(ring->overlay()->geometry().contains(button),
                 qPrintable(QStringLiteral("%1 %2 %3 %4 / %5 %6")
                                .arg(ring->overlay()->x())
                                .arg(ring->overlay()->y())
                                .arg(ring->overlay()->width())
                                .arg(ring->overlay()->height())
                                .arg(button.x())
                                .arg(button.y())));
        rail.grab().save(QStringLiteral("/tmp/keyboard-focus-ring-%1.png").arg(dark ? "dark" : "light"));
        QTest::keyClick(rail.chatButton(), Qt::Key_Tab);
        QTRY_VERIFY(ring->target() != rail.chatButton());
        // A click moves the focus without a ring.
        QTest::mouseClick(rail.chatButton(), Qt::LeftButton);
        // A button's focus policy may keep a click from moving the focus, so the mouse reason is
        // also given explicitly before the ring is expected to have no target.
        rail.chatButton()->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(ring->target(), nullptr);
        // The theme belongs to the application and would otherwise carry over from the dark row
        // into the following tests.
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

    // A control taller than the view it scrolls in (a long reply) is ringed where it shows: the
    // ring never covers what is around the view, scrolled or not.
    void focusRingStaysInsideTheViewItScrollsIn()
    {
        QWidget window;
        window.resize(420, 420);
        auto *above = new QPushButton(QStringLiteral("上方的按钮"), &window);
        above->setGeometry(10, 10, 400, 40);
        auto *area = new QScrollArea(&window);
        area->setGeometry(10, 60, 400, 280);
        auto *tall = new QToolButton;
        tall->setText(QStringLiteral("很长的回复"));
        // Far taller than the 280 pixel area around it, so part of the button is out of sight
        // wherever the view is scrolled.
        tall->setFixedSize(360, 1200);
        // The scroll area takes ownership, which is why the button is created without a parent.
        area->setWidget(tall);
        auto *below = new QPushButton(QStringLiteral("下方的按钮"), &window);
        below->setGeometry(10, 350, 400, 40);
        QVERIFY(activate(&window));
        FocusRing *ring = FocusRing::install(qApp);
        tall->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(ring->target(), tall);
        // The viewport and not the area itself, whose frame lies outside the part where the button
        // can show.
        const QRect view(area->viewport()->mapTo(&window, QPoint(0, 0)), area->viewport()->size());
        const auto inside = [&] {
            const QRect drawn = ring->overlay()->geometry();
            // Three pixels of margin are allowed around the viewport. The neighbours stand 10
            // pixels from the area, from 50 to 60 above and from 340 to 350 below, so a ring
            // within the margin cannot touch them. The intersects test rejects a ring that is
            // empty or elsewhere.
            return view.adjusted(-3, -3, 3, 3).contains(drawn) && drawn.intersects(view) &&
                   !drawn.intersects(above->geometry()) && !drawn.intersects(below->geometry());
        };
        QTRY_VERIFY(inside());
        // At 500 both ends are out of sight: 500 pixels of the button lie above the view and about
        // 1200 - 500 - 280 = 420 below, so the ring cannot follow the button's real edges.
        area->verticalScrollBar()->setValue(500);
        QCoreApplication::processEvents();
        QTRY_VERIFY(inside());
        window.grab().save(QStringLiteral("/tmp/keyboard-focus-ring-scrolled.png"));
    }

    void railButtonsKeepTheirPlacesWhenTheLockButtonComes()
    {
        Store *store = signedIn();
        QVERIFY(store);
        NavigationRail rail(store);
        rail.resize(52, 600);
        rail.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rail));
        QVERIFY(rail.lockButton()->isVisible());
        // Measured while the lock button is visible, then compared after it is hidden: the buttons
        // must stay put when it goes.
        const int chatTop = rail.chatButton()->y();
        store->lockAccess("d1", false);
        QTRY_VERIFY(rail.lockButton()->isHidden());
        // Hiding a widget posts a layout request. Until that has been handled, y() still gives the
        // old place and the comparison would pass regardless.
        QApplication::processEvents();
        QCOMPARE(rail.chatButton()->y(), chatTop);
    }

    void accountMenuStaysOnScreen_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QSize>("menu");
        QTest::addColumn<QPoint>("expected");
        // x is the anchor's right side plus 4: 0 + 52 + 4 = 56. The menu's top is the anchor's
        // foot, 100 + 48 = 148, and it ends at 448, within the screen's 700.
        QTest::newRow("room below") << QRect(0, 100, 52, 48) << QSize(220, 300) << QPoint(56, 148);
        // Downwards it would end at 688 + 300 = 988, past 700, so its foot goes to the anchor's
        // foot instead: 688 - 300 = 388.
        QTest::newRow("foot of the rail opens upwards")
            << QRect(0, 640, 52, 48) << QSize(220, 300) << QPoint(56, 388);
        // Opening upwards gives 688 - 900 = -212, which is held at 0: the first entries stay in
        // reach and the menu's foot runs off the screen.
        QTest::newRow("taller than the screen keeps its top")
            << QRect(0, 640, 52, 48) << QSize(220, 900) << QPoint(56, 0);
    }
    void accountMenuStaysOnScreen()
    {
        QFETCH(QRect, anchor);
        QFETCH(QSize, menu);
        QFETCH(QPoint, expected);
        // The position is worked out from rectangles alone, so a made-up 1000 by 700 screen will
        // do and the result does not depend on the display the test runs on.
        QCOMPARE(AccountSettingsMenu::popupPosition(anchor, menu, QRect(0, 0, 1000, 700)), expected);
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
