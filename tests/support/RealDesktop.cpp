#include "support/RealDesktop.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <xcb/xcb.h>

namespace realDesktop {
namespace {

// Counts the key presses the application reads from the X server, before Qt hands them out: a
// key that is a shortcut (F10, an access key) never reaches a window as a key event. Qt handles
// what it read from the server as window system events, delivered as the loop goes on.
class Presses : public QAbstractNativeEventFilter
{
public:
    Presses() { qApp->installNativeEventFilter(this); }
    ~Presses() override { qApp->removeNativeEventFilter(this); }
    int count = 0;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type == "xcb_generic_event_t" &&
            (static_cast<xcb_generic_event_t *>(message)->response_type & ~0x80) == XCB_KEY_PRESS)
            ++count;
        return false;
    }
};

bool xdotool(const QStringList &arguments, int expectedPresses)
{
    Presses presses;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(60'000))
        return false;
    // The loop keeps running while the keys go through the server.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120'000))
        return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (!QTest::qWaitFor([&] { return presses.count >= expectedPresses; }, 120'000))
        return false;
    // Read from the server, the key is handed out as a window system event: once those queued
    // now are delivered, it has been.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return true;
}

} // namespace

QString missing()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("not on the xcb platform: run it through scripts/with-desktop.sh");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no DISPLAY");
    return {};
}

bool activate(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 120'000) && QApplication::activeWindow() == window;
}

bool press(const QStringList &keys)
{
    for (const QString &key : keys)
        if (!xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key}, 1))
            return false;
    return true;
}

bool type(const QString &text)
{
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text},
                   int(text.size()));
}

} // namespace realDesktop
