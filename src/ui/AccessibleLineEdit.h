#pragma once
// What a screen reader sees of every line edit: what Qt's own interface shows (the text as its
// value, stars for a password, the caret and the selection, which it can also set, the states and
// the editing calls), but characters, words, sentences and lines are read from the text itself
// (ui/TextBoundaries). Qt's own answer for a word or a sentence at a text's end never returns, and
// a screen reader asks exactly that when the caret reaches the end: the window froze. A password
// field answers no text at all, as Qt's does. An empty field is described by its placeholder only
// where that is not its name already. Spin boxes keep Qt's own. The application style installs it
// (`ControlStyle`). GUI thread only.

namespace AccessibleLineEdit {

// Makes every line edit's accessible interface this one (once).
void install();

} // namespace AccessibleLineEdit
