#pragma once
// How much room text takes on a grid of narrow columns, for the height estimates of the views that
// lay out only what they show (the transcript's rows, a long markdown message, the plain-text
// preview): one rule, so the same text is estimated alike everywhere. A wide character (the East
// Asian scripts' ideographs, kana, Hangul, full-width forms, emoji) takes about an em, a narrow
// one about half of it; combining marks, joiners, variation selectors and the parts an emoji
// sequence joins to its first take none. Pure, any thread.

#include <QStringView>

namespace textColumns {

// Columns of one code point alone: 0, 1 (narrow) or 2 (wide). Controls other than the tab take
// none, the tab one.
int of(char32_t codePoint);

struct Count
{
    qsizetype narrow = 0; // narrow columns, a tab as `tabColumns` of them
    qsizetype wide = 0;   // wide characters, each as wide as the font draws them (about two narrow)
    bool operator==(const Count &) const = default;
};

// The narrow and wide characters of `text`, read as code points: a surrogate pair is one, an emoji
// sequence (joined by U+200D, a skin tone, a flag's two letters, a keycap) is one wide character.
// Line breaks take no room: callers that wrap split lines themselves.
Count count(QStringView text, int tabColumns = 1);

} // namespace textColumns
