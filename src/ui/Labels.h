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
#include <QStringView>

class QFontMetrics;

namespace Labels {

// The longest tooltip and accessible text made from outside text; longer ones end in "…".
inline constexpr qsizetype toolTipLimit = 1000;
inline constexpr qsizetype accessibleLimit = 500;
// The longest button, menu entry or menu section text made from outside text.
inline constexpr qsizetype buttonTextLimit = 120;
// What a label shows of a text from outside (setClamped): a message (a notice, a failure's text)
// a few lines, a name one line.
inline constexpr int messageLines = 4;
inline constexpr qsizetype messageCharacters = 600;
inline constexpr qsizetype nameCharacters = 200;

// A plain-text label in the inherited font.
QLabel *plain(const QString &text, QWidget *parent);
// A plain-text label that wraps at word boundaries, in the font of `role`.
QLabel *wrapped(const QString &text, Fonts::Role role, QWidget *parent);
// A one-line plain-text label in the caption font, in the colour of `colour`.
QLabel *caption(const QString &text, QWidget *parent, Theme::Role colour = Theme::Role::Secondary);

// Every text from outside is bounded before layout, by ui/ClampedLabel (a label of a few lines)
// or one of the helpers below.
//
// The start of `text` that `lines` lines `width` pixels wide can show: at most max(256, width)
// characters a line (only zero-width characters are narrower than a pixel), never ending inside a
// surrogate pair; all of it for 0 lines. What lies beyond is never shaped, so a text of megabytes
// costs what its first lines cost.
QStringView visiblePart(const QString &text, int lines, int width);
// `text` on one line (line breaks read as spaces) elided at its end to `width` pixels of
// `metrics`, for text drawn by hand; only its visible part is shaped.
QString elided(const QString &text, const QFontMetrics &metrics, int width);
// `text` cut to its first `lines` lines and at most `characters` characters, the cut marked with
// "…": what a QLabel that wraps or is selectable may be given, so that it lays out a few lines
// whatever it is handed. Shorter texts come back unchanged.
QString clamped(const QString &text, int lines, qsizetype characters);
// Sets `label` to `text` clamped (above), and its tooltip to the whole text, bounded, while the
// label shows less of it.
void setClamped(QLabel *label, const QString &text, int lines, qsizetype characters);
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
// none becomes a mnemonic; line breaks read as spaces, bounded to buttonTextLimit.
QString asWritten(const QString &text);

} // namespace Labels
