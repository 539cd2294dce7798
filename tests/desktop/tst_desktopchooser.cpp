#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/composer/views/NativeComposer.h"
#include "conversation/typography/TypographyPreferences.h"
#include "conversation/views/ChatView.h"
#include "store/Store.h"
#include "support/AccessibilityRecorder.h"
#include "support/Barrier.h"
#include "support/FakeThreads.h"
#include "support/Harnesses.h"
#include "support/RealDesktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

// 添加图片 through the desktop's own chooser, another program (the freedesktop portal's, stood in
// for by tests/tools/orvane_portal_chooser), on a real X server with a window manager
// (scripts/with-desktop.sh). As that chooser closes, its window goes (the window manager gives
// the keyboard back, on X) and its answer comes (on the session bus); the application meets the
// two in either order, and either way ends with its window active for Qt as for the server, the
// keyboard where it belongs, announced once, and Tab going on from there.
class TestDesktopChooser : public QObject
{
    Q_OBJECT

public:
    // How the chooser's two ways back reach the application: its answer on the session bus, and
    // the keyboard the window manager gives back once its window has gone.
    enum class Order { AnswerFirst, KeyboardFirst, KeyboardUnseen };
    Q_ENUM(Order)

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TypographyPreferences> typography;
    std::unique_ptr<ThreadsHarness> harness;
    Store *store = nullptr;

    static QDBusMessage call(const QString &method)
    {
        return QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/control"),
            QStringLiteral("org.orvane.test.Chooser"), method));
    }
    static QString chooserState() { return QDBusReply<QString>(call(QStringLiteral("State"))).value(); }
    static quint32 chooserWindow() { return QDBusReply<uint>(call(QStringLiteral("Window"))).value(); }
    static QString names(const AccessibilityRecorder &recorder)
    {
        return recorder.focusNames().join(QStringLiteral(" | "));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString failed = realDesktop::prepareSuite(QStringLiteral("desktopchooser"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(chooserState() == QLatin1String("idle"), "the stand-in chooser does not answer");
        typography = std::make_unique<TypographyPreferences>(m_dir.filePath(QStringLiteral("type.ini")));
        const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(pictures + QStringLiteral("/chart.png")));
        QVERIFY(image.save(pictures + QStringLiteral("/photo.png")));
    }
    void init() { harness = std::make_unique<ThreadsHarness>(); }
    void cleanup()
    {
        store = nullptr;
        harness.reset();
    }

    // The start of a name typed, its completion list open, Return: the picture is attached and
    // the composer's text field has the keyboard; Escape: the button has it again. Either way
    // each focus the window takes is announced once: when the keyboard comes back before the
    // answer, the button has it until the pictures come. A window that got the keyboard back from
    // the server without Qt taking it as active (the state a lost FocusIn leaves) is active for Qt
    // again once the answer comes.
    void chooserGivesTheWindowBackItsKeyboard_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::addColumn<Order>("order");
        QTest::newRow("Return in the completion list, answer first") << true << Order::AnswerFirst;
        QTest::newRow("Return in the completion list, keyboard first") << true << Order::KeyboardFirst;
        QTest::newRow("Return in the completion list, keyboard back unseen by Qt")
            << true << Order::KeyboardUnseen;
        QTest::newRow("Escape, keyboard first") << false << Order::KeyboardFirst;
        QTest::newRow("Escape, keyboard back unseen by Qt") << false << Order::KeyboardUnseen;
    }
    void chooserGivesTheWindowBackItsKeyboard()
    {
        QFETCH(bool, choose);
        QFETCH(Order, order);
        store = harness->openTurns({FakeThreads::turn(QStringLiteral("m"), QStringLiteral("这张图表对吗？"),
                                                      QStringLiteral("请把图表发给我看看。"))});
        QVERIFY(store);
        ChatView chat(store, typography.get());
        chat.resize(860, 640);
        QVERIFY(realDesktop::activate(&chat));
        auto *add = chat.composer()->findChild<QAbstractButton *>(QStringLiteral("addImage"));
        QVERIFY(add);
        QTRY_VERIFY(add->isEnabled());
        add->setFocus(Qt::TabFocusReason);
        QVERIFY(realDesktop::press({QStringLiteral("Return")}));
        QTRY_VERIFY(chat.findChild<QFileDialog *>(QStringLiteral("imageDialog")));
        QTRY_VERIFY(chooserWindow() != 0 && realDesktop::activeWindow() == chooserWindow());
        QTRY_COMPARE(QGuiApplication::focusWindow(), nullptr);

        if (choose) {
            QVERIFY(realDesktop::typeElsewhere(QStringLiteral("cha")));
            QTRY_COMPARE(chooserState(), QStringLiteral("listing"));
            QVERIFY(realDesktop::pressElsewhere({QStringLiteral("Return")}));
        } else {
            QVERIFY(realDesktop::pressElsewhere({QStringLiteral("Escape")}));
        }
        QTRY_COMPARE(chooserState(), QStringLiteral("chosen"));

        std::optional<AccessibilityRecorder> recorder;
        const auto dialogGone = [&chat] {
            return !chat.findChild<QFileDialog *>(QStringLiteral("imageDialog"));
        };
        const auto chatWindow = quint32(chat.winId());
        if (order == Order::AnswerFirst) {
            recorder.emplace();
            QVERIFY(QDBusReply<bool>(call(QStringLiteral("Answer"))).value());
            QTRY_VERIFY(dialogGone());
            call(QStringLiteral("Hide"));
        } else {
            if (order == Order::KeyboardFirst)
                recorder.emplace();
            call(QStringLiteral("Hide"));
            QTRY_COMPARE(realDesktop::activeWindow(), chatWindow);
            QVERIFY(realDesktop::roundTrip());
            barrier::drain();
            if (order == Order::KeyboardUnseen) {
                QVERIFY(realDesktop::takeActivationFromQt(&chat));
                QCOMPARE(realDesktop::keyboardWindow(), chatWindow);
                QCOMPARE(realDesktop::activeWindow(), chatWindow);
                recorder.emplace();
            }
            QVERIFY(!dialogGone());
            QVERIFY(QDBusReply<bool>(call(QStringLiteral("Answer"))).value());
            QTRY_VERIFY(dialogGone());
        }

        QWidget *expected = choose ? static_cast<QWidget *>(chat.composer()->editor()) : add;
        QTRY_VERIFY(QGuiApplication::focusWindow() == chat.windowHandle() &&
                    QApplication::activeWindow() == &chat && QApplication::focusWidget() == expected);
        QCOMPARE(store->attachments().size(), choose ? 1 : 0);
        QVERIFY(realDesktop::roundTrip());
        barrier::drain();
        QList<QObject *> announced;
        for (const AccessibilityRecorder::Event &event : recorder->focusEvents())
            announced << event.object.data();
        const QList<QObject *> wanted = order == Order::KeyboardFirst && choose
                                            ? QList<QObject *>{add, expected}
                                            : QList<QObject *>{expected};
        QVERIFY2(announced == wanted, qPrintable(names(*recorder)));
        QCOMPARE(realDesktop::activeWindow(), chatWindow);
        QCOMPARE(realDesktop::keyboardWindow(), chatWindow);

        // Tab goes on from there, announced once.
        recorder->clear();
        QVERIFY(realDesktop::press({QStringLiteral("Tab")}));
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() != expected);
        barrier::drain();
        QVERIFY2(recorder->focusEvents().size() == 1 &&
                     recorder->focusEvents().first().object.data() ==
                         static_cast<QObject *>(QApplication::focusWidget()),
                 qPrintable(names(*recorder)));
    }
};

// The chooser program owns the portal's name before the application object exists: Qt's portal
// theme asks the portal as the application starts, and on a machine with the real portal
// installed the session bus would otherwise start that one.
int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
    const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
    QDir().mkpath(pictures);
    QProcess chooser;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("0"));
    chooser.setProcessEnvironment(environment);
    chooser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    chooser.start(QStringLiteral(ORVANE_PORTAL_CHOOSER), {pictures});
    // Generous: a loaded machine may take long to start a sanitized program.
    while (chooser.waitForReadyRead(600'000) && !chooser.readAll().contains("ready")) {
    }
    QApplication app(argc, argv);
    TestDesktopChooser test;
    const int failed = QTest::qExec(&test, argc, argv);
    chooser.kill();
    chooser.waitForFinished();
    return failed;
}

#include "tst_desktopchooser.moc"
