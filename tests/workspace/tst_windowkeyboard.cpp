#include "access/views/PinUnlockView.h"
#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/preview/views/PlainTextPage.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "conversation/views/ChatView.h"
#include "extras/AppUpdates.h"
#include "extras/views/DiagnosticsConsent.h"
#include "extras/views/UpdateSettingsView.h"
#include "model/Durations.h"
#include "relay/Diagnostics.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/FakeAccount.h"
#include "support/FakeUpdates.h"
#include "support/Harnesses.h"
#include "support/PreviewFixtures.h"
#include "support/Screenshot.h"
#include "support/TaskProbe.h"
#include "support/TranscriptFixtures.h"
#include "support/Typing.h"
#include "ui/ClampedLabel.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"
#include "workspace/AccountSettingsMenu.h"
#include "workspace/HistoryView.h"
#include "workspace/LoginView.h"
#include "workspace/MainWindow.h"
#include "workspace/RootView.h"
#include "workspace/SidebarView.h"
#include "workspace/WorkspaceView.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

// The window from the keyboard alone and through the accessibility tree: Return and keypad Enter
// press whatever button has the focus (one rule for the window, its sheets and dialogs), a dialog
// gives the keyboard back to where the user was, each screen starts with its input focused, the
// menu bar's access keys and F10, and what screen readers are told of inputs, painted labels and
// pop-up menus.
class TestWindowKeyboard : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TypographyPreferences> typography;

    static bool activate(QWidget *window)
    {
        window->show();
        QApplication::setActiveWindow(window);
        return QTest::qWaitForWindowActive(window);
    }
    // Presses Tab until `target` has the focus; false when it never comes.
    static bool tabTo(QWidget *target, int limit = 60)
    {
        for (int i = 0; i < limit && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : target->window(),
                            Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    }
    // What a window manager does once a dialog has gone: the window it was over is active again.
    static void reactivate(QWidget *window)
    {
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
    static void pressReturn(int key)
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    }
    static QAbstractButton *buttonNamed(QWidget *in, const QString &name)
    {
        for (QAbstractButton *button : in->findChildren<QAbstractButton *>())
            if (button->isVisible() && (button->accessibleName() == name || button->text() == name))
                return button;
        return nullptr;
    }
    static QString focusName()
    {
        QWidget *focus = QApplication::focusWidget();
        if (!focus)
            return QStringLiteral("-");
        if (!focus->accessibleName().isEmpty())
            return focus->accessibleName();
        if (auto *button = qobject_cast<QAbstractButton *>(focus))
            return button->text();
        return QString::fromLatin1(focus->metaObject()->className());
    }
    std::unique_ptr<Diagnostics> diagnostics(bool consented)
    {
        auto made =
            std::make_unique<Diagnostics>(m_dir.filePath(QStringLiteral("consent-%1.ini").arg(counter++)),
                                          [](const QNetworkRequest &, const QByteArray &) {});
        if (consented)
            made->setEnabled(false);
        return made;
    }
    int counter = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("orvane-test-windowkeyboard"));
        durations::setScale(1.0);
        Theme::apply(*qApp, Theme::Scheme::Light);
        FocusRing::install(qApp);
        typography = std::make_unique<TypographyPreferences>(m_dir.filePath(QStringLiteral("type.ini")));
    }
    void cleanup() { Theme::apply(*qApp, Theme::Scheme::Light); }

    // Return and keypad Enter press the focused button wherever it is: the rail, a sheet, a plain
    // dialog, the transcript's rows. A text field keeps its own Return.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<int>("key");
        for (const char *place : {"历史会话", "下载其他客户端", "加载更早消息", "提交回复", "dialog"}) {
            QTest::addRow("%s, Return", place) << QString::fromUtf8(place) << int(Qt::Key_Return);
            QTest::addRow("%s, Enter", place) << QString::fromUtf8(place) << int(Qt::Key_Enter);
        }
    }
    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, place);
        QFETCH(int, key);
        if (place == QStringLiteral("历史会话")) {
            ManagementHarness harness;
            harness.account->devices = {FakeAccount::device("d1", "工作站")};
            Store *store = harness.makeStore();
            StoreHarness::unlockLocally(store, "d1");
            QVERIFY(harness.signIn(store, {"d1"}));
            WorkspaceView view(store);
            view.resize(1100, 700);
            QVERIFY(activate(&view));
            QAbstractButton *history = buttonNamed(&view, place);
            QVERIFY(history);
            QVERIFY2(tabTo(history), qPrintable(focusName()));
            pressReturn(key);
            QTRY_VERIFY(view.findChild<HistoryView *>() && view.findChild<HistoryView *>()->isVisible());
            view.findChild<HistoryView *>()->close();
        } else if (place == QStringLiteral("下载其他客户端")) {
            UpdateSettingsView sheet(nullptr);
            QVERIFY(activate(&sheet));
            QSignalSpy pressed(sheet.downloadsButton(), &QAbstractButton::clicked);
            QVERIFY2(tabTo(sheet.downloadsButton()), qPrintable(focusName()));
            pressReturn(key);
            QCOMPARE(pressed.size(), 1);
            QVERIFY(sheet.isVisible()); // the dialog's own Return (close) did not take it
        } else if (place == QStringLiteral("dialog")) {
            // A dialog with a default button: Return on another focused button presses that one;
            // in the text field it is still the dialog's default.
            QDialog dialog;
            auto *layout = new QVBoxLayout(&dialog);
            auto *field = new QLineEdit(&dialog);
            auto *other = new QPushButton(QStringLiteral("另一个"), &dialog);
            auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
            layout->addWidget(field);
            layout->addWidget(other);
            layout->addWidget(buttons);
            connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
            QSignalSpy otherPressed(other, &QAbstractButton::clicked);
            QVERIFY(activate(&dialog));
            QVERIFY(tabTo(other));
            pressReturn(key);
            QCOMPARE(otherPressed.size(), 1);
            QVERIFY(dialog.isVisible());
            QVERIFY(tabTo(field));
            pressReturn(key);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(otherPressed.size(), 1);
        } else {
            ThreadsHarness harness;
            if (place == QStringLiteral("加载更早消息"))
                harness.threads.fill("d1", "t1", 100);
            else
                TranscriptFixtures::install(harness.threads, "d1", "t1",
                                            TranscriptFixtures::screenshotTurns());
            Store *store = harness.readyStore();
            QVERIFY(store);
            store->chooseThread(QString("t1"));
            QTRY_VERIFY(store->snapshot().has_value());
            ChatView chat(store, typography.get());
            chat.resize(860, 700);
            QVERIFY(activate(&chat));
            TranscriptView *transcript = chat.transcript();
            if (place == QStringLiteral("加载更早消息")) {
                QTRY_VERIFY(transcript->verticalScrollBar()->maximum() > 0);
                transcript->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
                QAbstractButton *older = nullptr;
                QTRY_VERIFY((older = buttonNamed(&chat, place)));
                older->setFocus(Qt::OtherFocusReason);
                QCOMPARE(harness.service->messages("conversationPage").size(), 0);
                pressReturn(key);
                QTRY_COMPARE(harness.service->messages("conversationPage").size(), 1);
            } else {
                QAbstractButton *option = nullptr;
                QTRY_VERIFY((option = buttonNamed(&chat, QStringLiteral("同时更新"))));
                // Put there directly (a Tab arriving from outside the rows would go on to the
                // first stop on screen).
                option->setFocus(Qt::OtherFocusReason);
                pressReturn(key); // an option is a button too: it becomes the reply
                QAbstractButton *submit = nullptr;
                QTRY_VERIFY((submit = buttonNamed(&chat, place)) && submit->isEnabled());
                submit->setFocus(Qt::OtherFocusReason);
                pressReturn(key);
                QTRY_COMPARE(harness.service->messages("answerQuestion").size(), 1);
                QCOMPARE(harness.service->messages("answerQuestion").first().json.value("answer").toString(),
                         QStringLiteral("同时更新"));
            }
        }
    }

    // After "添加图片" the keyboard is in the composer's text field once pictures are chosen, and
    // back on the button when the chooser is cancelled; any dialog gives the focus back to its opener.
    void focusComesBackAfterAChooserOrDialog_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("pictures chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void focusComesBackAfterAChooserOrDialog()
    {
        QFETCH(bool, choose);
        ThreadsHarness harness;
        Store *store = harness.openThread();
        QVERIFY(store);
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(activate(&chat));
        auto *add = chat.composer()->findChild<QAbstractButton *>(QStringLiteral("addImage"));
        QVERIFY(add);
        QTRY_VERIFY(add->isEnabled());
        QVERIFY2(tabTo(add), qPrintable(focusName()));
        QTest::keyClick(add, Qt::Key_Return);
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = chat.findChild<QFileDialog *>(QStringLiteral("imageDialog"))) &&
                    dialog->isVisible());
        const QString picture = m_dir.filePath(QStringLiteral("截图.png"));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(picture));
        if (choose) {
            dialog->setDirectory(m_dir.path());
            dialog->selectFile(QStringLiteral("\"截图.png\""));
            static_cast<QDialog *>(dialog)->accept();
            QTRY_VERIFY(!chat.findChild<QFileDialog *>(QStringLiteral("imageDialog")));
            reactivate(&chat);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat.composer()->editor()));
            QTRY_COMPARE(store->attachments().size(), 1);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat.composer()->editor()));
            // Typing goes on in the field.
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("look"));
            QVERIFY(chat.composer()->editor()->toPlainText().contains(QStringLiteral("look")));
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
            QTRY_VERIFY(!chat.findChild<QFileDialog *>(QStringLiteral("imageDialog")));
            reactivate(&chat);
            QTRY_COMPARE(QApplication::focusWidget(), add);
            QCOMPARE(store->attachments().size(), 0);
        }
    }

    // A sheet opened from a button gives the keyboard back to that button when Escape closes it.
    void escapeFromASheetReturnsToItsOpener()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *first = new QPushButton(QStringLiteral("第一个"), &window);
        auto *opener = new QPushButton(QStringLiteral("隐私与诊断…"), &window);
        layout->addWidget(first);
        layout->addWidget(opener);
        auto made = diagnostics(true);
        QPointer<QDialog> sheet;
        connect(opener, &QPushButton::clicked, &window,
                [&] { sheet = DiagnosticSettingsView::openSheet(made.get(), &window); });
        QVERIFY(activate(&window));
        QVERIFY(tabTo(opener));
        QTest::keyClick(opener, Qt::Key_Return);
        QTRY_VERIFY(sheet && sheet->isVisible());
        QTRY_VERIFY(sheet->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == sheet);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet);
        reactivate(&window);
        QTRY_COMPARE(QApplication::focusWidget(), opener);
    }

    // Each screen starts with its input focused, whichever way it was reached: the account field
    // after the consent form, the PIN field after a typed login and after a restored session.
    void consentFormHandsTheKeyboardToTheAccountField()
    {
        StoreHarness harness;
        auto made = diagnostics(false);
        MainWindow window(harness.makeStore(), made.get(), typography.get());
        QVERIFY(activate(&window));
        QPushButton *confirm = window.rootView()->gate()->consentView()->confirmButton();
        QTRY_COMPARE(QApplication::focusWidget(), confirm);
        QTest::keyClick(confirm, Qt::Key_Return);
        QTRY_VERIFY(qobject_cast<LoginView *>(window.rootView()->page()));
        auto *login = qobject_cast<LoginView *>(window.rootView()->page());
        QTRY_COMPARE(QApplication::focusWidget(), login->nameField());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("u"));
        QCOMPARE(login->nameField()->text(), QStringLiteral("u"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), login->passwordField());
    }

    void pinFieldHasTheKeyboard_data()
    {
        QTest::addColumn<bool>("restored");
        QTest::newRow("typed login") << false;
        QTest::newRow("restored session") << true;
    }
    void pinFieldHasTheKeyboard()
    {
        QFETCH(bool, restored);
        StoreHarness harness;
        harness.access->setUnlocked("d1", false);
        harness.account->pushDevicesOnConnect = true;
        Store *store = nullptr;
        if (restored) {
            // An earlier run left its session in the keychain.
            Store *earlier = harness.makeStore(true);
            QVERIFY(harness.logIn(earlier));
            delete earlier;
            QTRY_COMPARE(harness.service->openConnections(), 0);
            store = harness.makeStore(true);
        } else {
            store = harness.makeStore();
        }
        auto made = diagnostics(true);
        MainWindow window(store, made.get(), typography.get());
        QVERIFY(activate(&window));
        if (restored) {
            store->restore();
        } else {
            auto *login = qobject_cast<LoginView *>(window.rootView()->page());
            QVERIFY(login);
            QTRY_COMPARE(QApplication::focusWidget(), login->nameField());
            typing::text(login->nameField(), harness.account->name);
            QTest::keyClick(login->nameField(), Qt::Key_Tab);
            typing::text(login->passwordField(), harness.account->password);
            QTest::keyClick(login->passwordField(), Qt::Key_Return);
        }
        QTRY_VERIFY(qobject_cast<WorkspaceView *>(window.rootView()->page()));
        QLineEdit *pin = nullptr;
        QTRY_VERIFY((pin = window.findChild<QLineEdit *>(QStringLiteral("pin.field"))) && pin->isVisible() &&
                    pin->isEnabled());
        QTRY_COMPARE(QApplication::focusWidget(), pin);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12"));
        QCOMPARE(pin->text(), QStringLiteral("12"));
        if (restored) {
            auto forgotten = probe(store->relay()->forgetCredential());
            QTRY_VERIFY(forgotten->done);
        }
    }

    // "软件更新": Tab runs in the order the sheet shows its controls.
    void updateSheetTabsInTheOrderShown()
    {
        Updater::Options options;
        options.relay = new Relay(QUrl(QStringLiteral("http://127.0.0.1:9")), true);
        options.currentVersion = QStringLiteral("1.3.2");
        options.publicKey = FakeUpdates::testPublicKey();
        options.settingsFile = m_dir.filePath(QStringLiteral("updates.ini"));
        options.packageFolder = m_dir.filePath(QStringLiteral("packages"));
        AppUpdates updates(std::move(options), false);
        updates.setAutomaticallyChecks(true);
        UpdateSettingsView sheet(&updates);
        QVERIFY(activate(&sheet));
        QVERIFY(tabTo(sheet.downloadsButton()));
        QStringList order{focusName()};
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << focusName();
        }
        QCOMPARE(order, (QStringList{QStringLiteral("下载其他客户端"), QStringLiteral("自动检查更新"),
                                     QStringLiteral("自动下载更新")}));
        // In the order they are seen, top to bottom.
        QVERIFY(sheet.downloadsButton()->y() < sheet.automaticChecks()->y());
        QVERIFY(sheet.automaticChecks()->y() < sheet.automaticDownloads()->y());
        // The focus on the last of them, in both palettes.
        sheet.close();
        for (bool dark : {false, true}) {
            Theme::apply(*qApp, dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
            UpdateSettingsView shown(&updates);
            QVERIFY(activate(&shown));
            QVERIFY(tabTo(shown.automaticDownloads()));
            QVERIFY(
                screenshot::save(shown, QStringLiteral("orvane-update-sheet-focus-%1.png")
                                            .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
    }

    // The menu bar is named and its own titles carry access keys; F10 opens the first menu,
    // Escape leaves it.
    void menuBarAccessKeysAndF10()
    {
        StoreHarness harness;
        auto made = diagnostics(true);
        MainWindow window(harness.makeStore(), made.get(), typography.get());
        QVERIFY(activate(&window));
        QStringList titles;
        for (QAction *action : window.menuBar()->actions())
            titles << action->text();
        QCOMPARE(titles, (QStringList{QStringLiteral("文件(&F)"), QStringLiteral("显示(&V)"),
                                      QStringLiteral("帮助(&H)")}));
        // Screen readers hear the bar by its name.
        QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(window.menuBar());
        QCOMPARE(bar->role(), QAccessible::MenuBar);
        QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("菜单栏"));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_F10);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QCOMPARE(menu->menuAction(), window.menuBar()->actions().first());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }

    // The computer menu's first section title keeps clear of the menu's top edge.
    void menuSectionTitleKeepsClearOfTheEdge_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void menuSectionTitleKeepsClearOfTheEdge()
    {
        QFETCH(bool, dark);
        Theme::apply(*qApp, dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
        QMenu menu;
        menu.addSection(QStringLiteral("工作站 · 离线"));
        menu.addAction(QStringLiteral("Codex"));
        menu.addSection(QStringLiteral("家里的电脑"));
        menu.addAction(QStringLiteral("Claude"));
        menu.popup(QPoint(100, 100));
        QTRY_VERIFY(menu.isVisible());
        const QRect title = menu.actionGeometry(menu.actions().first());
        const int textHeight = QFontMetrics(menu.font()).height();
        QVERIFY2(title.height() >= textHeight + 8, qPrintable(QString::number(title.height())));
        // The text is drawn in the middle of its row: its top is the padding away from the frame.
        QVERIFY(screenshot::save(menu,
                                 QStringLiteral("orvane-menu-section-%1.png").arg(dark ? "dark" : "light")));
        menu.close();
    }

    // What screen readers are told: inputs named as they read on screen, a painted label's whole
    // text with its changes, and pop-up menus announcing themselves and their items.
    void inputsAreNamedAsTheyRead()
    {
        StoreHarness harness;
        harness.access->setUnlocked("d1", false);
        Store *store = harness.makeStore();
        QVERIFY(harness.signIn(store, {}));
        LoginView login(store);
        PinUnlockView pinView(store, QStringLiteral("d1"));
        SidebarView sidebar(store);
        const QString path = m_dir.filePath(QStringLiteral("发布说明.txt"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("第一行\n第二行\n");
        }
        ReferencePreview preview(nullptr, QUrl::fromLocalFile(path));
        const QList<std::pair<QWidget *, QString>> inputs{
            {login.nameField(), QStringLiteral("账号")},
            {login.passwordField(), QStringLiteral("密码")},
            {pinView.findChild<QLineEdit *>(QStringLiteral("pin.field")), QStringLiteral("4 位数字 PIN")},
            {sidebar.searchField(), QStringLiteral("搜索会话")},
            {preview.textView(), QStringLiteral("发布说明.txt")},
        };
        for (const auto &[widget, name] : inputs) {
            QVERIFY2(widget, qPrintable(name));
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(accessible, qPrintable(name));
            QCOMPARE(accessible->text(QAccessible::Name), name);
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(login.nameField())->role(), QAccessible::EditableText);
    }

    void clampedLabelReadsItsWholeText()
    {
        const QString whole = QStringLiteral("安装包下载失败：连接在传输中断开，已下载 12.5 MB，共 48 MB。"
                                             "请检查网络后再试一次，或者改用浏览器下载。");
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *label = new ClampedLabel(whole, 1, &window);
        layout->addWidget(label);
        window.resize(160, 60);
        QVERIFY(activate(&window));
        QVERIFY(label->isClamped()); // what is drawn is cut
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(label);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
        QCOMPARE(accessible->text(QAccessible::Name), whole);
        QAccessibleInterface *parent = QAccessible::queryAccessibleInterface(&window);
        QVERIFY(parent->indexOfChild(accessible) >= 0);

        // A new text is read at once (screen readers are told of the change as of a label's).
        label->setText(QStringLiteral("已下载：岚驿 AI 1.4.0"));
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("已下载：岚驿 AI 1.4.0"));
        // A name the owner gives wins over the text.
        label->setAccessibleName(QStringLiteral("状态"));
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("状态"));
    }

    // A pop-up menu opened from the keyboard is in the tree named as its button, with its items
    // named and the one the arrows reach focused; Escape gives the keyboard back to the button:
    // the account menu and the preview's share menu.
    void popUpMenusAnnounceThemselves_data()
    {
        QTest::addColumn<QString>("menuName");
        QTest::addColumn<QString>("item");
        QTest::newRow("account") << QStringLiteral("账号与设置") << QStringLiteral("退出登录");
        QTest::newRow("share") << QStringLiteral("保存或分享") << QStringLiteral("存储为…");
    }
    void popUpMenusAnnounceThemselves()
    {
        QFETCH(QString, menuName);
        QFETCH(QString, item);
        const QString path = m_dir.filePath(QStringLiteral("说明.txt"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("内容\n");
        }
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        QAbstractButton *button = nullptr;
        if (menuName == QStringLiteral("账号与设置")) {
            layout->addWidget(new QPushButton(QStringLiteral("第一个"), &window)); // Tab comes from here
            auto *account = new AccountSettingsMenu(&window);
            account->setValue(
                {QStringLiteral("u"), true, QStringLiteral("工作站"), {}, true, QStringLiteral("d1")});
            layout->addWidget(account);
            button = account;
        } else {
            auto *preview = new ReferencePreview(nullptr, QUrl::fromLocalFile(path), &window);
            preview->setWindowFlags(Qt::Widget);
            layout->addWidget(preview);
            button = preview->shareButton();
        }
        window.resize(700, 500);
        QVERIFY(activate(&window));
        QVERIFY(tabTo(button));

        // A button's own menu runs its own loop while open (QMenu::exec): look from inside it.
        struct Seen
        {
            QAccessible::Role role = QAccessible::NoRole;
            QString name;
            QStringList items;
            bool itemFocused = false;
            bool done = false;
        } seen;
        QTimer look;
        look.setInterval(0);
        connect(&look, &QTimer::timeout, &window, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible() || seen.done)
                return;
            seen.done = true;
            look.stop();
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(menu);
            seen.role = accessible->role();
            seen.name = accessible->text(QAccessible::Name);
            for (int i = 0; i < accessible->childCount(); ++i)
                seen.items << accessible->child(i)->text(QAccessible::Name);
            // The arrows bring its items: the one reached reads as focused.
            QTest::keyClick(menu, Qt::Key_Down);
            const int active = int(menu->actions().indexOf(menu->activeAction()));
            seen.itemFocused = active >= 0 && accessible->child(active)->state().focused;
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        look.start();
        QTest::keyClick(button, Qt::Key_Return);
        QTRY_VERIFY(seen.done);
        QCOMPARE(seen.role, QAccessible::PopupMenu);
        QCOMPARE(seen.name, menuName);
        QVERIFY2(seen.items.contains(item), qPrintable(seen.items.join(u'|')));
        QVERIFY(seen.itemFocused);

        // Escape: the keyboard is back on the button.
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(window.focusWidget(), button);
    }
};

QTEST_MAIN(TestWindowKeyboard)
#include "tst_windowkeyboard.moc"
