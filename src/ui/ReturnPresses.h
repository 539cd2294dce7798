#pragma once
// Return and Enter press a focused button the way Space does: down on the key press, clicked on
// the release (a button with an instant menu opens it on the press). Qt's buttons answer Space
// alone; the controls given here (round and borderless buttons that look like no push button)
// are the ones a keyboard user expects Return to press. GUI thread only.

class QAbstractButton;

namespace ReturnPresses {

void install(QAbstractButton *button);

} // namespace ReturnPresses
