#pragma once
// A menu item that reads to screen readers otherwise than it shows. Qt names a menu item by its
// words alone, which under a section title can be too little: the computer menu shows "Codex"
// and "Claude" under each computer's name, and its items would read "Codex, Claude, Codex,
// Claude". An item given a name here is answered by an interface of its own, named so and in
// every other way what Qt's own would say (role, state, place, its press action). Items without
// one keep Qt's. GUI thread only.

class QAction;
class QString;

namespace menuitems {

// `name` is what screen readers call `item` from now on; pass outside text through
// Labels::accessible. Call it before the menu is shown.
void nameForScreenReaders(QAction *item, const QString &name);

} // namespace menuitems
