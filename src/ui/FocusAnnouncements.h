#pragma once
// Screen readers hear one focus announcement per step, for what has the focus. Qt announces a
// widget each time it takes the focus, after the widget's own focus handling has run. A view
// whose focus lands on a part of it (a link or copy button of a text, a timeline marker, a list's
// row) announces that part from there, and Qt's announcement of the whole view follows at once and
// is what a screen reader reads. Here a focus announcement of a widget is dropped when
// - a pop-up menu has the keyboard (pop-up menus themselves are left alone): the menu bar moves
//   the window's focus underneath as it goes from one menu to the next, or
// - a part of the same widget was announced earlier in the same step (the same turn of the event
//   loop): the part is what was reached; or the same widget or part was announced just before in
//   the same step (an item view announces its current row from two places).
// Every other event goes on unchanged, to the update handler that was installed before this one,
// else to the platform's accessibility bridge. Qt hands events to it only while accessibility is
// active (a screen reader, or the desktop's accessibility bus asking for it), so it costs nothing
// otherwise. The application style installs it (`ControlStyle`). GUI thread only.

#include <QAccessible>

namespace FocusAnnouncements {

// Puts the filter in front of the update handler installed now (once: when it already is the
// current handler, nothing changes). A test that records what screen readers are told installs
// its recorder and then calls this again, so the recorder sees what passes.
void install();
// Whether the filter is the current update handler.
bool installed();

} // namespace FocusAnnouncements
