/*
 * Tests the main window as a whole: its shape and placement, its menu commands, which page the
 * root view shows, the typography sheet, how drafts survive a close, and how system events reach
 * the store. Most tests build the same chain, a harness with a store, diagnostics and typography
 * preferences on files of their own, then a MainWindow over them, and drive it through the store
 * or the window's actions. Settings, theme and environment are shared by the whole process, so the
 * suite redirects the settings folder at the start, clears the kept geometry before each test and
 * puts the light theme back after a dark one.
 */
#include "access/DraftRepository.h"
#include "conversation/typography/TypographyPreferences.h"
#include "conversation/typography/views/TypographySettingsView.h"
#include "extras/views/DiagnosticsConsent.h"
#include "relay/Diagnostics.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/StoreHarness.h"
#include "ui/Theme.h"
#include "workspace/AccountSettingsMenu.h"
#include "workspace/LoginView.h"
#include "workspace/MainWindow.h"
#include "workspace/OrvaneApp.h"
#include "workspace/RootView.h"
#include "workspace/SystemActivity.h"
#include "workspace/ThreadEditView.h"
#include "workspace/WorkspaceView.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts across all stems, so no two tests share a settings file.
    int m_serial = 0;

    // Gives a new path in the temporary folder at each call. Calls for "consent" and then "type"
    // at the very start give consent-1.ini and type-2.ini, so no test finds what an earlier one
    // saved.
    QString file(const QString &stem)
    {
        return m_dir.filePath(QStringLiteral("%1-%2.ini").arg(stem).arg(++m_serial));
    }

    // Diagnostics whose consent question is already answered with "no", so the window goes
    // straight past the consent form. The sender does nothing, which keeps reports from leaving
    // the test.
    std::unique_ptr<Diagnostics> consented()
    {
        auto diagnostics = std::make_unique<Diagnostics>(file(QStringLiteral("consent")),
                                                         [](const QNetworkRequest &, const QByteArray &) {});
        diagnostics->setEnabled(false);
        return diagnostics;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Theme::apply(*qApp, Theme::Scheme::Light);
        // The window keeps its placement in the user's settings: this suite's own folder.
        QCoreApplication::setOrganizationName(QStringLiteral("orvane-test"));
        // Has to come before the first QSettings object, because setPath does not affect objects
        // that already exist.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    }
    // Qt Test runs this before each test and each data row. Without it a window closed by one test
    // would decide where the window of the next one opens.
    void init() { QSettings().remove(MainWindow::geometryKey); }

    void windowShape()
    {
        StoreHarness harness;
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(harness.makeStore(), diagnostics.get(), &typography);
        QCOMPARE(window.windowTitle(), QStringLiteral("岚驿 AI"));
        // The designed minimum (820 × 580, see placementOnScreens), shrunk only where the
        // screen's free area is smaller: the window fits the screen.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // The menu bar's height goes in separately because the root view gets only the room below
        // the bar, while the limit applies to the whole window.
        QCOMPARE(window.rootView()->minimumSize(),
                 MainWindow::fittedMinimum(available.size(), window.menuBar()->sizeHint().height()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // frameGeometry includes the title bar and borders, so the decorations have to fit the
        // free area as well. On failure the message gives the frame's size and position.
        QVERIFY2(available.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("%1×%2 at %3,%4")
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())
                                .arg(window.frameGeometry().x())
                                .arg(window.frameGeometry().y())));
        QCOMPARE(window.newChatAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
        QCOMPARE(window.refreshAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        QCOMPARE(window.typographyAction()->text(), QStringLiteral("字体与间距…"));
        QCOMPARE(window.checkUpdatesAction()->text(), QStringLiteral("检查更新…"));
    }

    // Screen readers name every pop-up and field they reach: the menu bar's menus by their
    // titles, the account menu's "设置" as its item, and the rename panel's field as it reads.
    void popUpsAndTheRenameFieldAreNamed()
    {
        StoreHarness harness;
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        Store *store = harness.makeStore();
        MainWindow window(store, diagnostics.get(), &typography);
        // Asks the accessibility interface, so a name that Qt derives from a title or label counts
        // just as one set by hand.
        const auto name = [](QObject *object) {
            return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
        };
        QStringList menus;
        // Entries of the menu bar that open no menu are passed over.
        for (QAction *title : window.menuBar()->actions())
            if (title->menu())
                menus << name(title->menu());
        QCOMPARE(menus,
                 (QStringList{QStringLiteral("文件"), QStringLiteral("显示"), QStringLiteral("帮助")}));

        AccountSettingsMenu account;
        // The unique_ptr takes over the menu that buildMenu returns and deletes it at the end of
        // the test.
        std::unique_ptr<QMenu> menu(
            account.buildMenu({QStringLiteral("u"), true, QStringLiteral("工作站"), {}, true, {}}));
        QMenu *settings = nullptr;
        // Looks for the entry that opens a submenu; a plain action has no menu and leaves the
        // pointer as it was.
        for (QAction *item : menu->actions())
            if (item->menu())
                settings = item->menu();
        QVERIFY(settings);
        QCOMPARE(name(settings), QStringLiteral("设置"));

        ThreadEditView panel(store,
                             {QUuid::createUuid(), Conversation(QJsonObject{{"id", "u1"}}), "d1", "rename"});
        QCOMPARE(name(panel.findChild<QLineEdit *>()), QStringLiteral("聊天标题"));
    }

    // The content's minimum and the first frame on screens of several sizes, in logical pixels
    // (a 1600 × 1000 screen at scale 2 is 800 × 500).
    void placementOnScreens_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("saved"); // the last session's frame; null: none kept
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("least"); // the window's own minimum; empty: none
        QTest::addColumn<QRect>("frame");
        // The same menu bar height that the test itself passes to fittedMinimum.
        const int menu = 24;
        // The window opens at 1460 × 900 in the middle of the screen: (2560 - 1460) / 2 = 550 from
        // the left and (1400 - 900) / 2 = 250 from the top.
        QTest::newRow("large screen, first start")
            << QRect(0, 0, 2560, 1400) << QRect() << QSize(820, 580) << QSize() << QRect(550, 250, 1460, 900);
        // Too small for the full size, so 20 pixels stay free at each side and 40 above and below:
        // 1366 - 40 = 1326 wide and 736 - 80 = 656 high. The top is 32 + 40 = 72, because the free
        // area itself starts at 32.
        QTest::newRow("laptop, first start")
            << QRect(0, 32, 1366, 736) << QRect() << QSize(820, 580) << QSize() << QRect(20, 72, 1326, 656);
        // The same margins leave 800 - 40 = 760 by 500 - 80 = 420, less than the designed minimum.
        // The content's minimum shrinks to that and gives up another 24 for the menu bar, which
        // makes 396.
        QTest::newRow("scale 2 on 1600 × 1000") << QRect(0, 0, 800, 500) << QRect() << QSize(760, 420 - menu)
                                                << QSize() << QRect(20, 40, 760, 420);
        // The window's own minimum of 800 × 500 wins over the margins, so the frame starts at the
        // corner and fills the screen.
        QTest::newRow("scale 2, the window's minimum fills the screen")
            << QRect(0, 0, 800, 500) << QRect() << QSize(760, 420 - menu) << QSize(800, 500)
            << QRect(0, 0, 800, 500);
        // The kept frame lies wholly on the screen and is larger than the minimum, so it comes
        // back unchanged.
        QTest::newRow("kept frame") << QRect(0, 0, 1920, 1050) << QRect(300, 120, 1100, 700)
                                    << QSize(820, 580) << QSize(820, 604) << QRect(300, 120, 1100, 700);
        // The frame is cut to 1280 × 700, and at that size the only place where it fits is the
        // screen's own corner.
        QTest::newRow("kept frame larger than this screen")
            << QRect(0, 0, 1280, 700) << QRect(100, 50, 1800, 1000) << QSize(820, 580) << QSize()
            << QRect(0, 0, 1280, 700);
        // The frame would reach 2400 across and 1500 down. Its size is kept and it is pushed back
        // until it touches the edges: 1920 - 900 = 1020 and 1050 - 600 = 450.
        QTest::newRow("kept frame off the screen's edge")
            << QRect(0, 0, 1920, 1050) << QRect(1500, 900, 900, 600) << QSize(820, 580) << QSize()
            << QRect(1020, 450, 900, 600);
        // Only the direction that is off the screen changes: x moves from -2400 to 0, while y
        // stays at 100.
        QTest::newRow("kept frame on a screen that is gone")
            << QRect(0, 0, 1920, 1050) << QRect(-2400, 100, 1000, 700) << QSize(820, 580) << QSize()
            << QRect(0, 100, 1000, 700);
    }
    void placementOnScreens()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, saved);
        QFETCH(QSize, minimum);
        QFETCH(QSize, least);
        QFETCH(QRect, frame);
        // Both functions are static and take the screen as an argument, so screens of many sizes
        // can be tried without having them.
        QCOMPARE(MainWindow::fittedMinimum(available.size(), 24), minimum);
        // The table cannot leave a cell out, so a null rectangle stands for "nothing kept" and
        // becomes nullopt here.
        const QRect placed = MainWindow::placement(
            available, saved.isNull() ? std::nullopt : std::optional<QRect>(saved), least);
        QCOMPARE(placed, frame);
        // Checked apart from the expected frame, so that a wrong table row cannot let a window off
        // the screen pass.
        QVERIFY(available.contains(placed));
    }

    // Closing the window keeps its size and position; the next window opens there.
    void placementKeptBetweenStarts()
    {
        StoreHarness harness;
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QRect chosen;
        {
            MainWindow window(harness.makeStore(), diagnostics.get(), &typography);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // The smallest size the window accepts leaves the most room to move it, and
            // setGeometry will not enlarge it.
            const QSize size = window.minimumSizeHint();
            // Below the title bar's height, which Qt keeps free above a restored window.
            const QPoint offset(std::max(0, std::min(7, available.width() - size.width())),
                                std::max(0, std::min(41, available.height() - size.height())));
            // The offset is 7 to the right and 41 down where there is room, and less on a small
            // screen. The inner min can go below zero when the window is larger than the free
            // area, and the max then holds the offset at 0.
            chosen = QRect(available.topLeft() + offset, size);
            window.setGeometry(chosen);
            // The window system may apply the geometry later, so it is polled before the window is
            // closed; otherwise an older place could be the one that is saved.
            QTRY_COMPARE(window.geometry(), chosen);
            window.close();
        }
        QVERIFY(!QSettings().value(MainWindow::geometryKey).toByteArray().isEmpty());
        MainWindow again(harness.makeStore(), diagnostics.get(), &typography);
        // The second window is never shown: the kept place is already applied when the constructor
        // returns.
        QCOMPARE(again.geometry(), chosen);
    }

    void commandsFollowTheStore()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        StoreHarness::unlockLocally(store, QStringLiteral("d1"));
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(store, diagnostics.get(), &typography);
        // Before a session only the typography command works: a chat needs a writable computer, a
        // refresh needs a connection, and no updater has reported in.
        QVERIFY(!window.newChatAction()->isEnabled());
        QVERIFY(!window.refreshAction()->isEnabled());
        QVERIFY(window.typographyAction()->isEnabled());
        QVERIFY(!window.checkUpdatesAction()->isEnabled());

        QVERIFY(harness.signIn(store));
        QTRY_COMPARE(store->deviceID(), std::optional<QString>(QStringLiteral("d1")));
        QVERIFY(window.refreshAction()->isEnabled());
        // The command for a new chat waits for the computer to be writable and the store to be
        // idle, which comes some time after the sign-in.
        QTRY_VERIFY(store->writable() && !store->busy());
        QTRY_VERIFY(window.newChatAction()->isEnabled());

        // Locally locked, then unlocked again: the command follows the access change.
        store->lockAccess(QStringLiteral("d1"), false);
        // The signal is emitted by hand after the access was changed, and the action must follow
        // within that same call, before events run.
        Q_EMIT store->unlockStateChanged();
        QVERIFY(!window.newChatAction()->isEnabled());
        StoreHarness::unlockLocally(store, QStringLiteral("d1"));
        Q_EMIT store->unlockStateChanged();
        QVERIFY(window.newChatAction()->isEnabled());

        // A locked computer is not writable.
        store->chooseDevice(QStringLiteral("d2"));
        QTRY_VERIFY(!window.newChatAction()->isEnabled());
        // Refreshing depends on the connection and not on the lock, so it stays available on a
        // locked computer.
        QVERIFY(window.refreshAction()->isEnabled());

        // Disconnected: nothing to refresh.
        harness.service->dropConnections();
        QTRY_VERIFY(!store->connected());
        QVERIFY(!window.refreshAction()->isEnabled());
        QVERIFY(!window.newChatAction()->isEnabled());
    }

    // Closing the window writes again a draft whose write failed. When the disk still refuses
    // it, the window stays open once with the failure in the notice; the next close goes.
    void closeWritesTheDraftsFirst_data()
    {
        // Says whether the obstacle in the draft's way is removed before the window is closed.
        QTest::addColumn<bool>("cleared");
        QTest::newRow("the folder works again") << true;
        QTest::newRow("the folder still fails") << false;
    }
    void closeWritesTheDraftsFirst()
    {
        QFETCH(bool, cleared);
        StoreHarness harness;
        Store *store = harness.makeStore();
        StoreHarness::unlockLocally(store, QStringLiteral("d1"));
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(store, diagnostics.get(), &typography);
        QVERIFY(harness.signIn(store));
        QTRY_VERIFY(store->writable() && !store->busy());
        // A new chat gives the draft a key of its own, from which the file name below is worked
        // out.
        store->newChat();
        QVERIFY(store->creating());
        const QString key = store->draftKey();
        const QString text = QStringLiteral("关窗之前写下的草稿");
        // The writer is held before the draft is set, so that the obstacle can be put in place
        // before the write is carried out.
        store->draftRepository().holdWriter();
        store->setDraft(text);
        // A draft lies in a folder named by the hash of the account name, in a file named by the
        // hash of its draft key.
        const QString path = harness.drafts.path() + "/" + DraftRepository::hash(harness.account->name) +
                             "/" + DraftRepository::hash(key) + ".sealed";
        // A folder now stands where the file should go, and the folder inside it keeps it from
        // being empty, so it cannot simply be replaced by a file.
        QVERIFY(QDir().mkpath(path + "/inside")); // the write handed over will fail
        // Forces the held write through now. It fails, and the store says so in its notice before
        // the window is asked to close.
        store->draftRepository().flush();
        QVERIFY2(store->notice().startsWith(QStringLiteral("草稿保存失败，请勿退出：")),
                 qPrintable(store->notice()));
        window.show();
        if (cleared)
            QVERIFY(QDir(path).removeRecursively());

        // close() returns whether the window accepted it: true once the path is free again, false
        // while the folder is still in the way.
        QCOMPARE(window.close(), cleared);
        if (cleared) {
            // The successful second write also takes back the warning, and the draft file exists
            // where the folder had been.
            QCOMPARE(store->notice(), QString());
            QVERIFY(QFile::exists(path));
        } else {
            QVERIFY(window.isVisible());
            QVERIFY(store->notice().startsWith(QStringLiteral("草稿保存失败，请勿退出：")));
            // The second close succeeds although the draft still cannot be written, so a broken
            // disk cannot keep the window open for good.
            QVERIFY(window.close()); // asked again: the user was told
        }
    }

    // A thread whose draft file cannot be read (damaged, or sealed under an earlier key of the
    // computer's): after a restart what is typed there is written, the unreadable file is kept
    // beside it byte for byte, and closing the window loses neither.
    void closeAfterTypingBesideAnUnreadableDraft_data()
    {
        // Chooses between the two ways in which a draft file becomes unreadable; what is expected
        // afterwards is the same for both.
        QTest::addColumn<bool>("earlierKey");
        QTest::newRow("a damaged file") << false;
        QTest::newRow("sealed under an earlier key") << true;
    }
    void closeAfterTypingBesideAnUnreadableDraft()
    {
        QFETCH(bool, earlierKey);
        StoreHarness harness;
        // The device, the provider and the thread joined by bars. The store must arrive at the
        // same key once the thread is chosen, which is checked below, or the test would prepare
        // the wrong file.
        const QString key = QStringLiteral("d1|codex|t1");
        const QString accountFolder =
            harness.drafts.path() + "/" + DraftRepository::hash(harness.account->name);
        const QString path = accountFolder + "/" + DraftRepository::hash(key) + ".sealed";
        if (earlierKey) {
            // Written by an earlier run, under the draft key the computer granted then.
            DraftRepository earlier(harness.drafts.path());
            // A key of 32 times 'j', where the draft written later opens with 32 times 'k', so
            // this file is whole but cannot be opened in the new session.
            earlier.setKey(QStringLiteral("d1"), QByteArray(32, 'j'));
            SavedDraft old;
            old.key = key;
            old.device = QStringLiteral("d1");
            old.provider = QStringLiteral("codex");
            old.thread = QStringLiteral("t1");
            old.text = QStringLiteral("上次写到一半的草稿");
            old.updated = QDateTime::currentDateTimeUtc();
            earlier.save(old, {}, harness.account->name);
            // The file has to be on disk before its bytes are read below.
            earlier.flush();
        } else {
            QVERIFY(QDir().mkpath(accountFolder));
            QFile damaged(path);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            // The text breaks off inside a string, so it is not valid JSON. The file is closed at
            // the end of this block, which writes it out before it is read again.
            damaged.write("{\"device\":\"d1\",\"data\":\"AAAAAAAAAAAAAAAA");
        }
        QFile original(path);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // These bytes are compared at the end with the file that was set aside.
        const QByteArray before = original.readAll();
        original.close();

        Store *store = harness.makeStore();
        StoreHarness::unlockLocally(store, QStringLiteral("d1"));
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(store, diagnostics.get(), &typography);
        QVERIFY(harness.signIn(store));
        QTRY_VERIFY(store->writable() && !store->busy());
        store->chooseThread(QStringLiteral("t1"));
        QCOMPARE(store->draftKey(), key);
        // The unreadable draft shows up as no draft at all, and the field starts empty.
        QCOMPARE(store->draft(), QString());
        const QString text = QStringLiteral("重启之后在这个会话里写下的草稿");
        store->setDraft(text);
        // The notice comes with the first typing and tells the user that the old file was set
        // aside and that the new draft is saved as usual.
        QCOMPARE(store->notice(),
                 QStringLiteral("这个会话原有一份无法读取的草稿，已另存保留；新草稿照常保存"));
        window.show();
        // Unlike a failed write, an unreadable older file is no reason to keep the window open.
        QVERIFY(window.close());

        // A second repository on the same folder sees only what reached the disk, not what the
        // store still has in memory.
        DraftRepository reader(harness.drafts.path());
        reader.setKey(QStringLiteral("d1"), QByteArray(32, 'k'));
        const DraftRepository::LoadResult stored = reader.load(harness.account->name);
        // The file set aside must not be reported as an unreadable draft at the next start, or the
        // user would hear of it again and again.
        QCOMPARE(stored.failures, QStringList());
        QCOMPARE(stored.drafts.size(), 1);
        QCOMPARE(stored.drafts.first().key, key);
        QCOMPARE(stored.drafts.first().text, text);
        // Exactly one file was set aside, next to the new draft in the account's folder.
        const QStringList kept = QDir(accountFolder).entryList({QStringLiteral("*-kept")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile aside(accountFolder + "/" + kept.first());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), before);
    }

    void updateCommandFollowsTheUpdater()
    {
        StoreHarness harness;
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(harness.makeStore(), diagnostics.get(), &typography);
        int checks = 0;
        window.setUpdateCheck([&checks] { ++checks; });
        // Having a check to run is not enough; the command waits until the updater says that it
        // can check.
        QVERIFY(!window.checkUpdatesAction()->isEnabled());
        window.setCanCheckUpdates(true);
        QVERIFY(window.checkUpdatesAction()->isEnabled());
        window.checkUpdatesAction()->trigger();
        // One trigger runs the check once.
        QCOMPARE(checks, 1);
        window.setCanCheckUpdates(false);
        QVERIFY(!window.checkUpdatesAction()->isEnabled());
    }

    void rootFollowsTheSession()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(store, diagnostics.get(), &typography);
        auto *login = qobject_cast<LoginView *>(window.rootView()->page());
        QVERIFY(login);
        // Typed only to tell this form from the one that appears after the session.
        login->nameField()->setText(QStringLiteral("留下的名字"));
        store->demo();
        // The demo changes the page within the call, while the page after logout() has to be
        // waited for.
        QVERIFY(qobject_cast<WorkspaceView *>(window.rootView()->page()));
        store->logout();
        QTRY_VERIFY(qobject_cast<LoginView *>(window.rootView()->page()));
        // A fresh form after the session ends.
        QCOMPARE(qobject_cast<LoginView *>(window.rootView()->page())->nameField()->text(), QString());
    }

    // A first start shows the consent form alone: the page behind it is built once the choice is
    // saved, and it is the page the session calls for by then.
    void pageWaitsForTheConsent()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        // Built directly and not through consented(), because the question has to be still open
        // here.
        Diagnostics diagnostics(file(QStringLiteral("consent")),
                                [](const QNetworkRequest &, const QByteArray &) {});
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(store, &diagnostics, &typography);
        QVERIFY(!window.rootView()->gate()->showsContent());
        QVERIFY(!window.rootView()->page());
        store->demo();
        // The session has already begun, yet no page is built. The choice of page is made when the
        // consent arrives.
        QVERIFY(!window.rootView()->page());
        window.rootView()->gate()->consentView()->confirmButton()->click();
        QVERIFY(window.rootView()->gate()->showsContent());
        // The workspace comes at once, without a login page first, since the demo session is
        // running by now.
        QVERIFY(qobject_cast<WorkspaceView *>(window.rootView()->page()));
        store->logout();
        QTRY_VERIFY(qobject_cast<LoginView *>(window.rootView()->page()));
    }

    // "字体与间距…" opens the sheet over whatever shows: here the consent form itself.
    void typographySheetOverAnyPage()
    {
        StoreHarness harness;
        Diagnostics diagnostics(file(QStringLiteral("consent")),
                                [](const QNetworkRequest &, const QByteArray &) {});
        const QString typeFile = file(QStringLiteral("type"));
        {
            // The inner block ends before the preferences are read, because the QSettings
            // destructor writes the value to the file.
            QSettings settings(typeFile, QSettings::IniFormat);
            settings.setValue(QStringLiteral("type.body"), 13.5);
        }
        TypographyPreferences typography(typeFile);
        MainWindow window(harness.makeStore(), &diagnostics, &typography);
        window.show();
        // The consent question is open on purpose, so the sheet has to open without a page beneath
        // it.
        QVERIFY(!window.rootView()->gate()->showsContent());
        window.typographyAction()->trigger();
        QVERIFY(typography.showingEditor());
        TypographySettingsView *sheet = window.rootView()->typographySheet();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Opening shows 13.5 as "13 pt" and writes nothing.
        QCOMPARE(sheet->numberLabel(0)->text(), QStringLiteral("13 pt"));
        // Read through a new QSettings object from the file. The display drops the half point, but
        // the stored 13.5 must not be rounded merely because the sheet was opened.
        QCOMPARE(QSettings(typeFile, QSettings::IniFormat).value(QStringLiteral("type.body")).toDouble(),
                 13.5);
        sheet->grab().save(QDir::temp().filePath(QStringLiteral("orvane-typography.png")));
        // The stepper's arrows are drawn in the text colour: light on the dark palette.
        Theme::apply(*qApp, Theme::Scheme::Dark);
        // Draws the arrow at 10 × 10 pixels and returns the colour of its most opaque pixel,
        // because the pixels at a smooth edge are only partly covered. An icon with nothing in it
        // gives a transparent black, which fails the lightness check below.
        const auto arrowInk = [sheet] {
            const QImage arrow = sheet->stepUp(0)->icon().pixmap(QSize(10, 10)).toImage();
            QColor ink(Qt::transparent); // the most opaque pixel: the colour the arrow is drawn in
            for (int y = 0; y < arrow.height(); ++y)
                for (int x = 0; x < arrow.width(); ++x)
                    if (arrow.pixelColor(x, y).alpha() > ink.alpha())
                        ink = arrow.pixelColor(x, y);
            return ink;
        };
        // Polled, because the new palette may reach the icon only after events have run.
        QTRY_VERIFY2(arrowInk().lightness() > 180, qPrintable(arrowInk().name(QColor::HexArgb)));
        sheet->grab().save(QDir::temp().filePath(QStringLiteral("orvane-typography-dark.png")));
        Theme::apply(*qApp, Theme::Scheme::Light);

        // Slider and stepper write at every step and stop at the row's bounds.
        sheet->slider(3)->setValue(11);
        QCOMPARE(typography.lineSpacing(), 11.0);
        // From 11 one step leads to 12, the upper bound of this row, so the button that was just
        // clicked must now be disabled.
        sheet->stepUp(3)->click();
        QCOMPARE(typography.lineSpacing(), 12.0);
        QVERIFY(!sheet->stepUp(3)->isEnabled());
        QCOMPARE(sheet->slider(3)->maximum(), 12);
        // The same at the other end: the smallest body size is 12, and there the button for
        // stepping down is disabled.
        sheet->slider(0)->setValue(sheet->slider(0)->minimum());
        QCOMPARE(typography.bodySize(), 12.0);
        QVERIFY(!sheet->stepDown(0)->isEnabled());
        // The value is already in the file while the sheet is still open, so closing it has
        // nothing left to save.
        QCOMPARE(QSettings(typeFile, QSettings::IniFormat).value(QStringLiteral("type.spacing")).toDouble(),
                 12.0);

        // "恢复默认" writes all four keys.
        static_cast<QPushButton *>(sheet->restoreButton())->click();
        QSettings settings(typeFile, QSettings::IniFormat);
        // The steps above changed only the body size and the spacing; the keys for the input and
        // the sidebar have to be written by the restore as well.
        for (const char *key : {"type.body", "type.input", "type.sidebar", "type.spacing"})
            QVERIFY2(settings.contains(QLatin1String(key)), key);
        QCOMPARE(sheet->numberLabel(0)->text(), QStringLiteral("16 pt"));

        // Escape closes it, and the flag follows.
        QTest::keyClick(sheet, Qt::Key_Escape);
        // The sheet is closed from its own side here, so the preferences have to learn of it, or
        // the editor would still count as showing.
        QTRY_VERIFY(!typography.showingEditor());
        QTRY_VERIFY(!window.rootView()->typographySheet());
    }

    void activationReactions_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("moment"); // 0 session active, 1 wake, 2 application active
        QTest::addColumn<bool>("restores");
        QTest::addColumn<bool>("checks");

        // While signed out, only a session that becomes active tries the saved login again; a wake
        // or an activated application does nothing.
        QTest::newRow("signed out, session active") << false << 0 << true << false;
        QTest::newRow("signed out, wake") << false << 1 << false << false;
        QTest::newRow("signed out, app active") << false << 2 << false << false;
        // While signed in, all three moments do the same: they check the connection and restore
        // nothing.
        QTest::newRow("signed in, session active") << true << 0 << false << true;
        QTest::newRow("signed in, wake") << true << 1 << false << true;
        QTest::newRow("signed in, app active") << true << 2 << false << true;
    }

    void activationReactions()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, moment);
        QFETCH(bool, restores);
        QFETCH(bool, checks);
        StoreHarness harness;
        Store *store = harness.makeStore();
        if (signedIn)
            QVERIFY(harness.signIn(store));
        // The requests of the sign-in have to be over before the records are cleared, or they
        // would be taken for a reaction to the moment.
        QTRY_VERIFY(!store->busy());
        // A ping already on its way would make the later check for one meaningless.
        QVERIFY(!store->relay()->pingInFlight());
        harness.service->clearRecords();
        // The three signals are emitted by the test itself, so no real login session, sleep or
        // window change is needed.
        SystemActivity activity(false);
        SystemActivity::connectToStore(&activity, store);
        // Created once the store is idle, so whatever it records was caused by the moment.
        QSignalSpy busy(store, &Store::busyChanged);
        switch (moment) {
        case 0:
            Q_EMIT activity.sessionBecameActive();
            break;
        case 1:
            Q_EMIT activity.machineWoke();
            break;
        default:
            Q_EMIT activity.applicationBecameActive();
        }
        // Checked straight after the signal, before events run: the ping has to be sent within
        // that call, and its answer has not been handled yet.
        QCOMPARE(store->relay()->pingInFlight(), checks);
        QCOMPARE(!busy.isEmpty(), restores);
        QTRY_VERIFY(!store->busy());
        // A restore shows at the service as a request for the current user; the other cases must
        // not send one.
        QCOMPARE(harness.service->requests(QStringLiteral("/api/me")).isEmpty(), !restores);
    }

    // Without a system bus logind's moments never come; the window opens and works all the same,
    // and the moments that need no bus still reach the store.
    void missingSystemBusIsTolerated()
    {
        // Set before the bus is asked for, because Qt opens the system bus connection on first use
        // and keeps it for the process.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus");
        StoreHarness harness;
        Store *store = harness.makeStore();
        SystemActivity activity(true);
        // Makes sure that the premise holds, since the test would prove nothing with a working
        // bus.
        QVERIFY(!QDBusConnection::systemBus().isConnected());
        SystemActivity::connectToStore(&activity, store);
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(store, diagnostics.get(), &typography);
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With no session and no bus the window still comes up at the login form.
        QVERIFY(qobject_cast<LoginView *>(window.rootView()->page()));

        StoreHarness::unlockLocally(store, QStringLiteral("d1"));
        QVERIFY(harness.signIn(store));
        QTRY_VERIFY(qobject_cast<WorkspaceView *>(window.rootView()->page()));
        QTRY_COMPARE(store->threads().size(), 15);
        // A ping from the sign-in must be finished first, so that the next one belongs to the
        // moment below.
        QTRY_VERIFY(!store->relay()->pingInFlight());
        Q_EMIT activity.applicationBecameActive();
        QVERIFY(store->relay()->pingInFlight());
        QTRY_VERIFY(!store->relay()->pingInFlight()); // answered: the channel stays
        QVERIFY(store->connected());
    }

    // The dark palette reaches the login page: light text on a dark text background.
    void darkScheme()
    {
        // Applied before the window is built, so the first half shows a page that starts dark; the
        // end shows one that changes while open.
        Theme::apply(*qApp, Theme::Scheme::Dark);
        StoreHarness harness;
        Store *store = harness.makeStore();
        auto diagnostics = consented();
        TypographyPreferences typography(file(QStringLiteral("type")));
        MainWindow window(store, diagnostics.get(), &typography);
        window.resize(1000, 700);
        window.show();
        // Gives the message label a text to show while its colour and the picture are taken.
        store->setNotice(QStringLiteral("账号或密码错误"));
        auto *login = qobject_cast<LoginView *>(window.rootView()->page());
        QVERIFY(login);
        // Lightness runs from 0 for black to 1 for white; the two limits hold the background dark
        // and the text light without fixing exact colours.
        QVERIFY(login->palette().color(QPalette::Window).lightnessF() < 0.3);
        QVERIFY(login->messageLabel()->palette().color(QPalette::WindowText).lightnessF() > 0.5);
        window.grab().save(QDir::temp().filePath(QStringLiteral("orvane-login-dark.png")));
        Theme::apply(*qApp, Theme::Scheme::Light);
        // The page that is already open has to follow the change. This also leaves the light theme
        // in place for later tests.
        QTRY_VERIFY(login->palette().color(QPalette::Window).lightnessF() > 0.9);
    }

    void localOriginRunsInTestingMode_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("local");
        QTest::newRow("https") << "https://orvane.plevo.top" << false;
        // The one form that counts as local testing: plain http, the numeric loopback address, an
        // explicit port and no path.
        QTest::newRow("local port") << "http://127.0.0.1:8787" << true;
        QTest::newRow("local no port") << "http://127.0.0.1" << false;
        // The host is compared as written, so a name that usually leads to the same machine does
        // not count.
        QTest::newRow("other host") << "http://localhost:8787" << false;
        QTest::newRow("local with path") << "http://127.0.0.1:8787/x" << false;
    }

    void localOriginRunsInTestingMode()
    {
        QFETCH(QString, origin);
        QFETCH(bool, local);
        // A static function of the address alone, so neither an application nor a server is
        // needed.
        QCOMPARE(OrvaneApp::isLocalTestingOrigin(QUrl(origin)), local);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
