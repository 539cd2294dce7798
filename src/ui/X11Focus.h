#pragma once
// The X server's keyboard focus, where Qt did not take in what the server did. Qt takes a window
// as active when the server tells it the window got the keyboard (a FocusIn) and as inactive when
// told it lost it. A window can be left inactive for Qt while the server still gives it the
// keyboard and the window manager lists it as the active window: typed text then reaches its
// focused field, but Tab moves the focus unseen, nothing is announced, and asking the window
// manager to activate the window changes nothing, since for it the window is active already.
// Seen after a desktop chooser (another program) closed, until a menu's keyboard grab came and
// went. The server is then made to tell the window again.
//
// On any other platform (offscreen, Wayland) nothing holds and nothing is done. GUI thread only.

class QWidget;

namespace X11Focus {

// Whether the server holds the keyboard focus on `window`'s own X window.
bool isOn(const QWidget *window);
// Has the server tell `window` once more that it holds the keyboard, as a pop-up menu's keyboard
// grab does when it ends: a grab on an input-only window of the application's own, released at
// once. The window is sent a FocusOut and a FocusIn marked as a grab's, which window managers
// leave alone, and keeps the keyboard throughout: keys pressed meanwhile still reach it.
void tellAgain(const QWidget *window);
// Watches the keys the server sends (once for the application; the application style installs
// it): a key for a window of the application that holds the server's keyboard focus while Qt
// takes no window as active has the server tell that window again. The key itself is handled as
// before; the window is active for Qt by the next one.
void install();

} // namespace X11Focus
