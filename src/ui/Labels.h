#pragma once
// Labels that show a text as it is written. Names, titles and messages come from the service, the
// agents and the user's files, so they are set as plain text and never read as markup.
//
// The same texts reach places that would read them as something else: Qt draws a tooltip that
// looks like HTML as HTML (an <img src> there loads a local picture), and an "&" in a button,
// menu or section text marks a keyboard mnemonic and disappears. Such texts go through the
// helpers below; scripts/check-plain-text.sh finds tooltips and accessible texts that do not.

#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QLabel>

namespace Labels {

// The longest tooltip and accessible text made from outside text; longer ones end in "…".
inline constexpr qsizetype toolTipLimit = 1000;
inline constexpr qsizetype accessibleLimit = 500;

// A plain-text label in the inherited font.
QLabel *plain(const QString &text, QWidget *parent);
// A plain-text label that wraps at word boundaries, in the font of `role`.
QLabel *wrapped(const QString &text, Fonts::Role role, QWidget *parent);
// A one-line plain-text label in the caption font, in the colour of `colour`.
QLabel *caption(const QString &text, QWidget *parent, Theme::Role colour = Theme::Role::Secondary);

// `text` cut to at most `limit` characters, the cut marked with "…"; a surrogate pair is never
// split. Shorter texts come back unchanged.
QString bounded(const QString &text, qsizetype limit);
// A tooltip that shows `text` as written, bounded to toolTipLimit: a text Qt would take for
// markup comes back as rich text built from its escaped self (line breaks kept); any other comes
// back as it is, which Qt shows as plain text. An empty text stays empty (no tooltip).
QString toolTip(const QString &text);
// An accessible name or description from `text`: line breaks and other control characters read
// as spaces, bounded to accessibleLimit. Screen readers take it as plain text.
QString accessible(const QString &text);
// A button, menu entry or menu section text that shows `text` as written: every "&" doubled, so
// none becomes a mnemonic.
QString asWritten(const QString &text);

} // namespace Labels
