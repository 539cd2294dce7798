#include "store/Store.h"
#include "support/AccessibilityRecorder.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"
#include "support/RealDesktop.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"
#include "workspace/AccountSettingsMenu.h"
#include "workspace/NavigationRail.h"
#include "workspace/SidebarView.h"
#include "workspace/WorkspaceView.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <optional>

// Sheets and menus of the workspace on a real X server with a window manager
// (scripts/with-desktop.sh): where the keyboard is once a sheet or a menu has gone, which window
// is active, and every focus event screen readers are told on the way, in order.
class TestDesktopDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<ThreadsHarness> harness;
    Store *store = nullptr;

    static QString names(const AccessibilityRecorder &recorder)
    {
        return recorder.focusNames().join(QStringLiteral(" | "));
    }
    // Once the window manager is done with what the step asked of it: `recorder` holds one focus
    // event, for `widget`.
    static bool announcedOnce(const AccessibilityRecorder &recorder, QObject *widget)
    {
        if (!realDesktop::roundTrip())
            return false;
        barrier::drain();
        return recorder.focusEvents().size() == 1 && recorder.focusEvents().first().object.data() == widget;
    }
    static QAction *actionNamed(QMenu *menu, const QString &text)
    {
        for (QAction *action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString failed = realDesktop::prepareSuite(QStringLiteral("desktopdialogs"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    void init()
    {
        harness = std::make_unique<ThreadsHarness>();
        store = harness->openThread();
        QVERIFY(store);
    }
    void cleanup()
    {
        store = nullptr;
        harness.reset();
    }

    // A sheet that closes by itself (here: the computer's access is locked) gives the keyboard
    // back to where it was in the window when the application was the active one; while the user
    // is in another program, that program keeps the keyboard and nothing is announced.
    void sheetClosedByItselfLeavesTheKeyboardWhereItWas_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("application active") << false;
        QTest::newRow("another program active") << true;
    }
    void sheetClosedByItselfLeavesTheKeyboardWhereItWas()
    {
        QFETCH(bool, elsewhere);
        WorkspaceView view(store);
        view.resize(1100, 700);
        QVERIFY(realDesktop::activate(&view));
        QWidget *opener = view.rail()->accountMenu();
        opener->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), opener);
        view.openSheet(Sheet::History);
        const QPointer<QDialog> sheet = view.sheetDialog();
        QVERIFY(sheet);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(sheet.data()));

        realDesktop::OtherProgram other;
        if (elsewhere)
            QVERIFY(other.activate());
        AccessibilityRecorder recorder;
        store->lockAccess(QStringLiteral("d1"), false);
        QTRY_VERIFY(!sheet);
        if (elsewhere) {
            QVERIFY(realDesktop::roundTrip());
            barrier::drain();
            QVERIFY(realDesktop::roundTrip());
            QCOMPARE(realDesktop::activeWindow(), other.window());
            QCOMPARE(QApplication::activeWindow(), nullptr);
            QVERIFY2(recorder.focusEvents().isEmpty(), qPrintable(names(recorder)));
            return;
        }
        // Back where it was, or on the unlock form's field that the lock put in the window.
        QTRY_VERIFY(QApplication::activeWindow() == &view && QApplication::focusWidget() &&
                    view.isAncestorOf(QApplication::focusWidget()));
        QVERIFY2(announcedOnce(recorder, QApplication::focusWidget()), qPrintable(names(recorder)));
    }

    // A window the server gives the keyboard to while Qt takes it as inactive (the state a FocusIn
    // that Qt never took in leaves; text typed would reach it while Tab moved the focus unseen):
    // the first key, here Tab, moves the focus as always, the window is active for Qt again with
    // it, and where the focus went is announced once.
    void aKeyMakesTheWindowWithTheKeyboardActiveAgain()
    {
        WorkspaceView view(store);
        view.resize(1100, 700);
        QVERIFY(realDesktop::activate(&view));
        QWidget *start = view.rail()->accountMenu();
        start->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), start);
        QVERIFY(realDesktop::takeActivationFromQt(&view));
        QCOMPARE(realDesktop::keyboardWindow(), quint32(view.winId()));
        AccessibilityRecorder recorder;
        QVERIFY(realDesktop::press({QStringLiteral("Tab")}));
        QTRY_VERIFY(QGuiApplication::focusWindow() == view.windowHandle() &&
                    QApplication::activeWindow() == &view);
        QWidget *reached = QApplication::focusWidget();
        QVERIFY(reached && reached != start && view.isAncestorOf(reached));
        QVERIFY2(announcedOnce(recorder, reached), qPrintable(names(recorder)));
        QCOMPARE(realDesktop::activeWindow(), quint32(view.winId()));
    }

    // A sheet chosen from 账号与设置 takes the keyboard, and its first control is announced once.
    void sheetFromTheAccountMenuAnnouncesItsFocusOnce()
    {
        WorkspaceView view(store);
        view.resize(1100, 700);
        QVERIFY(realDesktop::activate(&view));
        AccountSettingsMenu *button = view.rail()->accountMenu();
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(realDesktop::press({QStringLiteral("Return")}));
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = button->openMenu()) && QApplication::activePopupWidget() == menu);
        QAction *settings = actionNamed(menu, QStringLiteral("设置"));
        QVERIFY(settings && settings->menu());
        menu->setActiveAction(settings);
        QVERIFY(realDesktop::press({QStringLiteral("Right")}));
        QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget *>(settings->menu()));
        QAction *themes = actionNamed(settings->menu(), QStringLiteral("外观与主题…"));
        QVERIFY(themes);
        settings->menu()->setActiveAction(themes);
        AccessibilityRecorder recorder;
        QVERIFY(realDesktop::press({QStringLiteral("Return")}));
        QPointer<QDialog> sheet;
        QTRY_VERIFY((sheet = view.sheetDialog()) && QApplication::activeWindow() == sheet &&
                    QApplication::focusWidget() && sheet->isAncestorOf(QApplication::focusWidget()));
        QVERIFY2(announcedOnce(recorder, QApplication::focusWidget()), qPrintable(names(recorder)));
        QVERIFY(realDesktop::press({QStringLiteral("Escape")}));
        QTRY_VERIFY(!sheet);
    }

    // Escape from 会话操作 or from a sidebar row's menu gives the keyboard back to where the menu
    // came from, announced once.
    void escapeFromAMenuAnnouncesTheOpenerOnce_data()
    {
        QTest::addColumn<bool>("sidebar");
        QTest::newRow("会话操作") << false;
        QTest::newRow("sidebar row") << true;
    }
    void escapeFromAMenuAnnouncesTheOpenerOnce()
    {
        QFETCH(bool, sidebar);
        WorkspaceView view(store);
        view.resize(1100, 700);
        QVERIFY(realDesktop::activate(&view));
        std::optional<AccessibilityRecorder> recorder;
        // Escape as soon as the menu shows, recorded.
        const auto escape = [&recorder] {
            if (!QTest::qWaitFor([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }))
                return false;
            recorder.emplace();
            return realDesktop::press({QStringLiteral("Escape")});
        };
        QWidget *opener = nullptr;
        if (sidebar) {
            SidebarList *list = view.findChild<SidebarView *>()->list();
            QTRY_VERIFY(list->model() && list->model()->rowCount() > 0);
            list->setFocus(Qt::TabFocusReason);
            QVERIFY(list->currentIndex().isValid());
            opener = list;
            QVERIFY(realDesktop::press({QStringLiteral("Menu")}));
            QVERIFY(escape());
        } else {
            QToolButton *button = view.threadMenuButton();
            QTRY_VERIFY(button->isVisible() && button->isEnabled());
            opener = button;
            opener->setFocus(Qt::TabFocusReason);
            // The button's menu runs a loop of its own while it is open: Escape is pressed from
            // inside that loop, and Return comes back once the menu has closed.
            bool escaped = false;
            connect(
                button->menu(), &QMenu::aboutToShow, this,
                [&] {
                    QMetaObject::invokeMethod(
                        this, [&] { escaped = escape(); }, Qt::QueuedConnection);
                },
                Qt::SingleShotConnection);
            QVERIFY(realDesktop::press({QStringLiteral("Return")}));
            QTRY_VERIFY(escaped);
        }
        QVERIFY(recorder);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QTRY_VERIFY(QApplication::activeWindow() == &view && QApplication::focusWidget() == opener);
        QVERIFY2(announcedOnce(*recorder, opener), qPrintable(names(*recorder)));
    }
};

QTEST_MAIN(TestDesktopDialogs)
#include "tst_desktopdialogs.moc"
