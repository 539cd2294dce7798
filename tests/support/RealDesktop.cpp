#include "support/RealDesktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace realDesktop {
namespace {

// Counts the key presses the application receives from the window system. A press is handled in
// the same call that delivers it, so once it is counted and the loop has come back, it is done.
class Presses : public QObject
{
public:
    Presses() { qApp->installEventFilter(this); }
    ~Presses() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // One event is sent to each widget up the chain while it is not accepted: count it at the
        // window it was first given to.
        if (event->type() == QEvent::KeyPress && event->spontaneous() && watched->isWindowType())
            ++count;
        return QObject::eventFilter(watched, event);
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
    return QTest::qWaitFor([&] { return presses.count >= expectedPresses; }, 120'000);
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
