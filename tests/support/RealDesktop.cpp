#include "support/RealDesktop.h"

#include "model/Durations.h"
#include "support/AccessibilityRecorder.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <xcb/xcb.h>

namespace realDesktop {
namespace {

constexpr int patience = 120'000;

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return found;
}

// The key presses the application reads from the X server, before Qt hands them out, with the
// server's time of the last one; and the key events Qt then delivers (a key that is a shortcut,
// F10 or an access key, reaches the focus as a shortcut override only). A press is handled once
// an event of its time has been delivered and the loop has come back from delivering it.
class Keys : public QObject, public QAbstractNativeEventFilter
{
public:
    Keys()
    {
        qApp->installNativeEventFilter(this);
        qApp->installEventFilter(this);
    }
    ~Keys() override
    {
        qApp->removeEventFilter(this);
        qApp->removeNativeEventFilter(this);
    }
    int read = 0;
    quint64 lastRead = 0;
    quint64 lastDelivered = 0;
    bool anyDelivered = false;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        const auto *event = static_cast<xcb_generic_event_t *>(message);
        if (type == "xcb_generic_event_t" && (event->response_type & ~0x80) == XCB_KEY_PRESS) {
            ++read;
            lastRead = reinterpret_cast<const xcb_key_press_event_t *>(event)->time;
        }
        return false;
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
            event->spontaneous()) {
            lastDelivered = static_cast<QKeyEvent *>(event)->timestamp();
            anyDelivered = true;
        }
        return false;
    }
};

// Runs xdotool and returns once it has handed everything to the server.
bool runXdotool(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(patience))
        return false;
    // The loop keeps running while the keys go through the server.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, patience))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool xdotool(const QStringList &arguments, int expectedPresses)
{
    Keys keys;
    if (!runXdotool(arguments))
        return false;
    if (!QTest::qWaitFor([&] { return keys.read >= expectedPresses; }, patience))
        return false;
    // The last press has been handed out once an event of its time was delivered; the check runs
    // when the loop is back from delivering it.
    return QTest::qWaitFor([&] { return keys.anyDelivered && keys.lastDelivered >= keys.lastRead; },
                           patience);
}

QStringList keyArguments(const QString &key)
{
    return {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key};
}

QStringList typeArguments(const QString &text)
{
    return {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text};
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

QString prepareSuite(const QString &suite)
{
    if (const QString absent = missing(); !absent.isEmpty())
        return absent;
    QCoreApplication::setOrganizationName(QStringLiteral("orvane-test-") + suite);
    durations::setScale(1.0);
    Theme::apply(*qApp, Theme::Scheme::Light);
    FocusRing::install(qApp);
    if (!AccessibilityRecorder::waitUntilActive())
        return QStringLiteral("Qt's accessibility bridge did not become active");
    return {};
}

bool activate(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, patience) && QApplication::activeWindow() == window;
}

bool press(const QStringList &keys)
{
    // "shift+Tab" is two presses: the modifier's and the key's.
    for (const QString &key : keys)
        if (!xdotool(keyArguments(key), int(key.split(QLatin1Char('+')).size())))
            return false;
    return true;
}

bool type(const QString &text)
{
    return xdotool(typeArguments(text), int(text.size()));
}

bool pressElsewhere(const QStringList &keys)
{
    for (const QString &key : keys)
        if (!runXdotool(keyArguments(key)))
            return false;
    return true;
}

bool typeElsewhere(const QString &text)
{
    return runXdotool(typeArguments(text));
}

bool roundTrip()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    // A window of our own, never shown, whose frame the window manager is asked for: it answers
    // by setting the window's _NET_FRAME_EXTENTS, after handling what came before the question.
    // The question goes over the application's own connection, behind its earlier requests.
    const xcb_window_t probe = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, rootWindow(c), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = probe;
    request.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");

    struct Answer : QAbstractNativeEventFilter
    {
        xcb_window_t window = 0;
        xcb_atom_t property = 0;
        bool seen = false;
        bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
        {
            const auto *event = static_cast<xcb_generic_event_t *>(message);
            if (type == "xcb_generic_event_t" && (event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
                const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                seen = seen || (notify->window == window && notify->atom == property);
            }
            return false;
        }
    } answer;
    answer.window = probe;
    answer.property = extents;
    qApp->installNativeEventFilter(&answer);
    xcb_send_event(c, 0, rootWindow(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&request));
    xcb_flush(c);
    // What the application read from the server before the answer (a focus given by the window
    // manager) is handled by the time the answer is: Qt hands out window system events in the
    // order it read them, and the answer's check runs after a pass that delivered them.
    bool answered = QTest::qWaitFor([&] { return answer.seen; }, patience);
    qApp->removeNativeEventFilter(&answer);
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    if (answered)
        QCoreApplication::processEvents();
    return answered;
}

bool takeActivationFromQt(QWidget *window)
{
    xcb_connection_t *c = connection();
    if (!c || !window->internalWinId())
        return false;
    // An event sent with an empty mask goes to the window's creator alone: the window manager
    // never sees it, and the server's focus stays where it is.
    xcb_focus_out_event_t out{};
    out.response_type = XCB_FOCUS_OUT;
    out.detail = XCB_NOTIFY_DETAIL_NONLINEAR;
    out.event = xcb_window_t(window->internalWinId());
    out.mode = XCB_NOTIFY_MODE_NORMAL;
    xcb_send_event(c, 0, out.event, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&out));
    xcb_flush(c);
    return QTest::qWaitFor([] { return !QGuiApplication::focusWindow() && !QApplication::activeWindow(); },
                           patience);
}

quint32 keyboardWindow()
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    xcb_get_input_focus_reply_t *reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const quint32 focus = reply ? reply->focus : 0;
    free(reply);
    return focus;
}

quint32 activeWindow()
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, rootWindow(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    quint32 window = 0;
    if (reply && xcb_get_property_value_length(reply) >= int(sizeof(xcb_window_t)))
        window = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
    free(reply);
    return window;
}

OtherProgram::~OtherProgram()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(patience);
    }
}

bool OtherProgram::activate()
{
    if (m_process.state() == QProcess::NotRunning) {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral("xmessage"),
                        {QStringLiteral("-name"), QStringLiteral("orvane-other"), QStringLiteral("-geometry"),
                         QStringLiteral("+900+700"), QStringLiteral("another program")});
        if (!m_process.waitForStarted(patience))
            return false;
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--classname"),
                      QStringLiteral("orvane-other")});
        if (!search.waitForStarted(patience) ||
            !QTest::qWaitFor([&] { return search.state() == QProcess::NotRunning; }, patience))
            return false;
        m_window =
            QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).first().toUInt();
        if (!m_window)
            return false;
    }
    QProcess activation;
    activation.setProcessChannelMode(QProcess::ForwardedChannels);
    activation.start(QStringLiteral("xdotool"),
                     {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_window)});
    if (!activation.waitForStarted(patience) ||
        !QTest::qWaitFor([&] { return activation.state() == QProcess::NotRunning; }, patience) ||
        activation.exitCode() != 0)
        return false;
    return QTest::qWaitFor([] { return !QGuiApplication::focusWindow() && !QApplication::activeWindow(); },
                           patience) &&
           activeWindow() == m_window;
}

} // namespace realDesktop
