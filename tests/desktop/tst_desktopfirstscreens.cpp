#include "access/DraftRepository.h"
#include "access/views/PinUnlockView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Durations.h"
#include "relay/Diagnostics.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/AccessibilityRecorder.h"
#include "support/Barrier.h"
#include "support/FakeAccess.h"
#include "support/FakeAccount.h"
#include "support/Harnesses.h"
#include "support/RealDesktop.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"
#include "workspace/LaunchChoice.h"
#include "workspace/LoginView.h"
#include "workspace/MainWindow.h"
#include "workspace/RootView.h"
#include "workspace/WorkspaceView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <qt6keychain/keychain.h>

// What screen readers hear on the first screens, on a real X server with a window manager
// (scripts/with-desktop.sh): a start that waits says what it waits for and takes no keyboard, a
// start that fails says why where the keyboard lands, and a wrong PIN or a refused sign-in is
// read with the field the user is on, once.
class TestDesktopFirstScreens : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<TypographyPreferences> typography;
    std::unique_ptr<ThreadsHarness> harness;

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    static QString seen(const AccessibilityRecorder &recorder)
    {
        QStringList lines;
        for (const AccessibilityRecorder::Event &event : recorder.events())
            if (event.type == QAccessible::Focus || event.type == QAccessible::DescriptionChanged ||
                event.type == QAccessible::ObjectShow)
                lines << QStringLiteral("%1 %2 [%3]")
                             .arg(int(event.type), 0, 16)
                             .arg(event.describe(), event.description);
        return lines.join(QStringLiteral(" | "));
    }
    // The times `text` reaches a screen reader on `widget`: read with its focus, or as its
    // description changes while it has the focus.
    static int readOut(const AccessibilityRecorder &recorder, QObject *widget, const QString &text)
    {
        int count = 0;
        for (const AccessibilityRecorder::Event &event : recorder.events())
            if (event.object.data() == widget && event.description == text &&
                (event.type == QAccessible::Focus ||
                 (event.type == QAccessible::DescriptionChanged && event.focused)))
                ++count;
        return count;
    }
    // Leaves no session in the keychain for the suites after this one.
    static void forgetSavedSession()
    {
        QKeychain::DeletePasswordJob job(QStringLiteral("top.plevo.orvane.macos"));
        job.setAutoDelete(false);
        job.setKey(QStringLiteral("session"));
        QSignalSpy done(&job, &QKeychain::Job::finished);
        job.start();
        QTRY_VERIFY(!done.isEmpty());
    }
    std::unique_ptr<Diagnostics> choiceSaved()
    {
        auto diagnostics = std::make_unique<Diagnostics>(m_dir.filePath(QStringLiteral("consent.ini")),
                                                         [](const QNetworkRequest &, const QByteArray &) {});
        diagnostics->setEnabled(false);
        return diagnostics;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString failed = realDesktop::prepareSuite(QStringLiteral("desktopfirstscreens"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        typography = std::make_unique<TypographyPreferences>(m_dir.filePath(QStringLiteral("type.ini")));
    }
    void init() { harness = std::make_unique<ThreadsHarness>(); }
    void cleanup() { harness.reset(); }

    // A saved session whose service takes the connection and never answers: the login page says
    // it is restoring the saved sign-in (once, without taking the keyboard from a workspace that
    // may still open), its fields stay usable, and when the service goes the failure names its
    // cause on the account field the keyboard lands on.
    void aWaitingStartSaysSoAndNamesItsFailure()
    {
        Store *earlier = harness->makeStore(true);
        QVERIFY(harness->logIn(earlier));
        delete earlier;
        QTRY_COMPARE(harness->service->openConnections(), 0);

        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QPointer<QTcpSocket>> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held << socket;
        });
        auto *relay =
            new Relay(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), true, true);
        auto *store =
            new Store(relay, std::make_unique<DraftRepository>(harness->drafts.path()), harness.get());
        auto diagnostics = choiceSaved();
        MainWindow window(store, diagnostics.get(), typography.get());
        LaunchChoice::Launcher launcher(store, {}, std::nullopt);
        window.rootView()->awaitLaunch(&launcher);
        AccessibilityRecorder recorder;
        QVERIFY(realDesktop::activate(&window));
        launcher.start();
        // "me" has been asked and waits.
        QTRY_VERIFY(!held.isEmpty() && held.first() && held.first()->bytesAvailable() > 0);
        barrier::drain();
        auto *login = qobject_cast<LoginView *>(window.rootView()->page());
        QVERIFY(login && window.rootView()->launching());

        const QString waiting = QStringLiteral("正在恢复已保存的登录…");
        QVERIFY(login->waitingLine()->isVisible());
        int told = 0;
        for (const AccessibilityRecorder::Event &event : recorder.events())
            if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification &&
                event.name == waiting)
                ++told;
        QVERIFY2(told == 1, qPrintable(seen(recorder)));
        QVERIFY2(recorder.focusEvents().isEmpty(), qPrintable(seen(recorder)));
        QVERIFY(!QApplication::focusWidget() || !login->isAncestorOf(QApplication::focusWidget()));
        // Only the buttons wait; Tab reaches the fields once the window is active.
        QVERIFY(login->nameField()->isEnabled() && login->passwordField()->isEnabled());
        QVERIFY(login->modeButton()->isEnabled());
        QVERIFY(!login->primaryButton()->isEnabled() && !login->restoreButton()->isEnabled());
        QTRY_COMPARE(login->nameField()->focusPolicy(), Qt::StrongFocus);

        recorder.clear();
        silent.close();
        for (const QPointer<QTcpSocket> &socket : held)
            if (socket)
                socket->abort();
        QTRY_VERIFY(!window.rootView()->launching());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(login->nameField()));
        settle();
        // Which words depends on how the network stack saw the connection go (refused on the
        // retry, or the retry given up); either names the service, never "操作被取消".
        const QString cause = store->notice();
        QVERIFY2(cause == QStringLiteral("无法连接服务器，服务暂时不可用，请稍后重试") ||
                     cause == QStringLiteral("服务器没有响应，请检查网络或稍后重试"),
                 qPrintable(cause));
        QCOMPARE(login->messageLabel()->text(), cause);
        QVERIFY(!login->waitingLine()->isVisible());
        QVERIFY2(recorder.focusEvents().size() == 1 && readOut(recorder, login->nameField(), cause) == 1,
                 qPrintable(seen(recorder)));
        forgetSavedSession();
    }

    // A refused sign-in is read on the field the keyboard is on, once.
    void failedSignInIsReadOnTheField()
    {
        Store *store = harness->makeStore();
        auto diagnostics = choiceSaved();
        MainWindow window(store, diagnostics.get(), typography.get());
        QVERIFY(realDesktop::activate(&window));
        auto *login = qobject_cast<LoginView *>(window.rootView()->page());
        QVERIFY(login);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(login->nameField()));
        login->nameField()->setText(harness->account->name);
        login->passwordField()->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(login->passwordField(), QStringLiteral("wrong"));
        settle();
        AccessibilityRecorder recorder;
        QSignalSpy finished(store, &Store::loginFinished);
        QTest::keyClick(login->passwordField(), Qt::Key_Return);
        QTRY_VERIFY(!finished.isEmpty());
        settle();
        const QString refusal = QStringLiteral("账号或密码错误");
        QCOMPARE(login->messageLabel()->text(), refusal);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(login->passwordField()));
        QVERIFY2(readOut(recorder, login->passwordField(), refusal) == 1, qPrintable(seen(recorder)));
        QVERIFY2(recorder.focusEvents().isEmpty(), qPrintable(seen(recorder)));
    }

    // The PIN form opens with its field announced once: in the workspace alone, in the main
    // window that opens on it, and when a locked computer is chosen in a window in use.
    void pinFieldIsAnnouncedOnceAsTheFormOpens_data()
    {
        QTest::addColumn<bool>("mainWindow");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("workspace") << false << false;
        QTest::newRow("main window") << true << false;
        QTest::newRow("locked computer chosen") << true << true;
    }
    void pinFieldIsAnnouncedOnceAsTheFormOpens()
    {
        QFETCH(bool, mainWindow);
        QFETCH(bool, chosen);
        if (!chosen)
            harness->access->setUnlocked(QStringLiteral("d1"), false);
        Store *store = chosen ? harness->readyStore() : harness->makeStore();
        QVERIFY(store);
        if (!chosen)
            QVERIFY(harness->signIn(store, {}));
        auto diagnostics = choiceSaved();
        std::unique_ptr<QWidget> window;
        if (mainWindow)
            window = std::make_unique<MainWindow>(store, diagnostics.get(), typography.get());
        else
            window = std::make_unique<WorkspaceView>(store);
        window->resize(1100, 700);
        std::optional<AccessibilityRecorder> recorder;
        if (!chosen)
            recorder.emplace();
        QVERIFY(realDesktop::activate(window.get()));
        if (chosen) {
            QTRY_VERIFY(QApplication::focusWidget());
            settle();
            recorder.emplace();
            store->chooseDevice(QStringLiteral("d2"));
        }
        QLineEdit *pin = nullptr;
        QTRY_VERIFY((pin = window->findChild<QLineEdit *>(QStringLiteral("pin.field"))) && pin->hasFocus());
        QVERIFY(barrier::roundTrip(store->relay()));
        settle();
        // Once, and read once: described by the form's explanation, not by its placeholder again.
        int announced = 0;
        for (const AccessibilityRecorder::Event &event : recorder->focusEvents())
            if (event.object.data() == pin && event.name == QStringLiteral("4 位数字 PIN") &&
                event.description ==
                    QStringLiteral("聊天、文件、技能与上下文均受保护。 PIN 仅在这台电脑本机验证。"))
                ++announced;
        QVERIFY2(announced == 1 && recorder->focusEvents().last().object.data() == pin,
                 qPrintable(seen(*recorder)));
    }

    // A wrong PIN is read with the field, once: from the field itself (Return there) as its
    // description changes, from "解锁" as the field takes the focus back.
    void wrongPinIsReadWithTheField_data()
    {
        QTest::addColumn<bool>("fromButton");
        QTest::newRow("Return in the field") << false;
        QTest::newRow("解锁") << true;
    }
    void wrongPinIsReadWithTheField()
    {
        QFETCH(bool, fromButton);
        harness->access->setUnlocked(QStringLiteral("d1"), false);
        Store *store = harness->makeStore();
        QVERIFY(harness->signIn(store, {}));
        WorkspaceView view(store);
        view.resize(1100, 700);
        QVERIFY(realDesktop::activate(&view));
        QLineEdit *pin = nullptr;
        QTRY_VERIFY((pin = view.findChild<QLineEdit *>(QStringLiteral("pin.field"))) && pin->isVisible() &&
                    pin->isEnabled());
        auto *unlock = view.findChild<PinUnlockView *>();
        QVERIFY(unlock);
        pin->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(pin, QStringLiteral("9999"));
        QWidget *from = pin;
        if (fromButton) {
            QTest::keyClick(pin, Qt::Key_Tab);
            from = view.findChild<QPushButton *>(QStringLiteral("pin.unlock"));
            QVERIFY(from && from->hasFocus());
        }
        AccessibilityRecorder recorder;
        QTest::keyClick(from, Qt::Key_Return);
        QTRY_VERIFY(!unlock->working() && !unlock->error().isEmpty());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pin));
        settle();
        const QString wrong = harness->access->wrongPinText;
        QCOMPARE(unlock->error(), wrong);
        QCOMPARE(pin->accessibleDescription(), wrong);
        QVERIFY2(readOut(recorder, pin, wrong) == 1, qPrintable(seen(recorder)));
    }
};

QTEST_MAIN(TestDesktopFirstScreens)
#include "tst_desktopfirstscreens.moc"
