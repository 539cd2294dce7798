#pragma once
// For tests that run on a real X server with a window manager (the suites under tests/desktop,
// which CTest runs through `scripts/with-desktop.sh`: their own Xvfb, openbox and accessibility
// bus, the xcb platform): the window manager activates, focuses and stacks the windows, and keys
// typed through `xdotool` reach whichever window the server gives them to, as a user's would.
// GUI thread only.

#include <QString>
#include <QStringList>

class QWidget;

namespace realDesktop {

// Empty when the test runs on such a desktop, else what is missing (for a QVERIFY2).
QString missing();
// Shows `window` and waits until the window manager has made it the active window.
bool activate(QWidget *window);
// Presses and releases keys through the X server (xdotool's key names: "Return", "Tab",
// "shift+Tab", "Escape"), each in turn, and returns once the application has handled each key's
// press: what the key does has been done by then.
bool press(const QStringList &keys);
// Types `text` (lower-case ASCII) through the X server, one key after another, and returns once
// the application has handled the last key's press.
bool type(const QString &text);

} // namespace realDesktop
