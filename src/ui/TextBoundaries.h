#pragma once
// The pieces of a text a screen reader reads by (a character, a word, a sentence, a paragraph,
// a line, the whole text), for every accessible text interface of our own: the item at, before
// and after an offset, worked out from the text itself, so every offset from 0 to the text's
// length gets an answer at once. The items of one kind cover the text end to end without gaps:
// a character is a grapheme (a surrogate pair, an emoji with its modifiers); a word runs from the
// start of one word to the start of the next (the spaces after it included; each Han character,
// each mark of punctuation, is a word of its own); a sentence ends where Unicode's rules end it;
// a paragraph ends after a line break (LF, CR LF, CR, U+2028 or U+2029); a line is one the view
// laid out when it says so (`LineAt`), else a paragraph. Words and sentences are looked for only
// within the paragraph around the offset. At the text's end (offset = length; -1 means the same)
// the item at it is the last one, or nothing for a character or after a final line break.
// Offsets outside the text answer nothing, with start and end -1. Pure; any thread.

#include <QAccessible>
#include <QString>
#include <functional>
#include <utility>

namespace textboundaries {

// The [start, end) of the line the view laid out that holds `offset` (0 <= offset < length).
using LineAt = std::function<std::pair<int, int>(int offset)>;

QString at(const QString &text, int offset, QAccessible::TextBoundaryType type, int *start, int *end,
           const LineAt &lineAt = {});
QString before(const QString &text, int offset, QAccessible::TextBoundaryType type, int *start, int *end,
               const LineAt &lineAt = {});
QString after(const QString &text, int offset, QAccessible::TextBoundaryType type, int *start, int *end,
              const LineAt &lineAt = {});

} // namespace textboundaries
