#include "ui/X11Focus.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <xcb/xcb.h>

namespace X11Focus {

namespace {

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The X window of a top-level widget that has one already (none is made here).
xcb_window_t windowOf(const QWidget *window)
{
    return window && window->isWindow() ? xcb_window_t(window->internalWinId())
                                        : xcb_window_t(XCB_WINDOW_NONE);
}

// A key for a window of the application, while Qt takes none as active and no pop-up of the
// application holds the keyboard.
class KeyWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    using QObject::QObject;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) != XCB_KEY_PRESS || QGuiApplication::focusWindow() ||
            QApplication::activePopupWidget())
            return false;
        const xcb_window_t target = reinterpret_cast<const xcb_key_press_event_t *>(event)->event;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible() && windowOf(window) == target) {
                if (isOn(window))
                    tellAgain(window);
                break;
            }
        return false;
    }
};

} // namespace

bool isOn(const QWidget *window)
{
    xcb_connection_t *c = connection();
    const xcb_window_t own = windowOf(window);
    if (!c || own == XCB_WINDOW_NONE)
        return false;
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &free);
    return focus && focus->focus == own;
}

void tellAgain(const QWidget *window)
{
    xcb_connection_t *c = connection();
    const xcb_window_t own = windowOf(window);
    if (!c || own == XCB_WINDOW_NONE)
        return;
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, own), nullptr), &free);
    if (!tree)
        return;
    // An input-only window is never drawn; override-redirect keeps the window manager out of it,
    // so it is mapped (and can hold a grab) as the request is handled. The server handles this
    // client's requests in order: the grab comes after the map, the release right after.
    const xcb_window_t grabber = xcb_generate_id(c);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(c, 0, grabber, tree->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(c, grabber);
    // Keys that come during the grab go where they would have gone (owner events: the window
    // with the focus is the application's own).
    const xcb_grab_keyboard_cookie_t grab =
        xcb_grab_keyboard(c, 1, grabber, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_discard_reply(c, grab.sequence);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_destroy_window(c, grabber);
    xcb_flush(c);
}

void install()
{
    static QPointer<KeyWatch> watch;
    if (watch || !connection())
        return;
    // Goes with the application, and takes itself out of the event dispatcher as it goes.
    watch = new KeyWatch(QCoreApplication::instance());
    QCoreApplication::instance()->installNativeEventFilter(watch);
}

} // namespace X11Focus
