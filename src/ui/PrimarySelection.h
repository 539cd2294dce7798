#pragma once
// The desktop's primary selection (what a middle click pastes on X11), filled by whatever text
// the user selects, with the mouse or the keyboard alike, as every text view of the desktop does.
// Platforms without one (Wayland without the protocol, offscreen) leave it out. GUI thread only.

class QString;

namespace primaryselection {

// Offers `text` as the primary selection; an empty text leaves the selection as it was.
void offer(const QString &text);

} // namespace primaryselection
