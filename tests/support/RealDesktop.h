#pragma once
// For tests that run on a real X server with a window manager (the suites under tests/desktop,
// which CTest runs through `scripts/with-desktop.sh`: their own Xvfb, openbox and accessibility
// bus, the xcb platform): the window manager activates, focuses and stacks the windows, and keys
// typed through `xdotool` reach whichever window the server gives them to, as a user's would.
// GUI thread only.

#include <QProcess>
#include <QString>
#include <QStringList>

class QWidget;

namespace realDesktop {

// Empty when the test runs on such a desktop, else what is missing (for a QVERIFY2).
QString missing();
// What every desktop suite does before its first case: checks the desktop (`missing()`), names
// the application "orvane-test-<suite>", runs the timers at their own pace, applies the light
// palette and the focus rings, and waits until Qt's accessibility bridge is active. Empty when
// all went well, else what failed (for a QVERIFY2 in initTestCase).
QString prepareSuite(const QString &suite);
// Shows `window` and waits until the window manager has made it the active window.
bool activate(QWidget *window);
// Presses and releases keys through the X server (xdotool's key names: "Return", "Tab",
// "shift+Tab", "Escape"), each in turn, and returns once the application has handled each key's
// press: what the key does has been done by then.
bool press(const QStringList &keys);
// Types `text` (lower-case ASCII) through the X server, one key after another, and returns once
// the application has handled the last key's press.
bool type(const QString &text);
// The same for keys that go to another program's window (a desktop chooser): returns once the
// server has them; what that program does with them is for the caller to wait for.
bool pressElsewhere(const QStringList &keys);
bool typeElsewhere(const QString &text);

// A barrier for what the window manager did NOT do: returns once it has handled every request
// the application sent the X server before the call (a window asked to be made active, shown,
// hidden) and the application has handled what the window manager did about them. It asks the
// window manager for the frame of a window of its own and waits for the answer, which comes
// after everything asked before it.
bool roundTrip();
// Tells Qt, as the server would, that `window` lost the keyboard, while the server keeps it there
// and the window manager keeps the window active: a FocusOut sent to the application alone. The
// state a FocusIn that Qt never took in leaves behind. Returns once Qt takes no window as active.
bool takeActivationFromQt(QWidget *window);
// The window the server gives the keyboard to (its input focus), 0 for none.
quint32 keyboardWindow();
// The window the window manager holds active (the root window's _NET_ACTIVE_WINDOW), 0 for none.
quint32 activeWindow();

// Another program's window on the same desktop (an `xmessage`), for what the application does
// while the user works in another program. The program ends with the object.
class OtherProgram
{
public:
    OtherProgram() = default;
    ~OtherProgram();
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    // Starts the program when it is not running and has the window manager make its window the
    // active one; returns once the application has seen its own windows lose the keyboard.
    bool activate();
    // Its window's id, once started.
    quint32 window() const { return m_window; }

private:
    QProcess m_process;
    quint32 m_window = 0;
};

} // namespace realDesktop
