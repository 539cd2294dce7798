#include "model/TextColumns.h"

#include <QChar>
#include <algorithm>
#include <iterator>

namespace {

struct Range
{
    char32_t first;
    char32_t last;
};

// Wide and full-width code points (East Asian Width W and F), emoji shown as pictures by default
// among them; sorted, so a binary search finds them.
constexpr Range wideRanges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1AFF0, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF},
    {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF},
    {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

bool isWide(char32_t c)
{
    const auto found =
        std::upper_bound(std::begin(wideRanges), std::end(wideRanges), c,
                         [](char32_t value, const Range &range) { return value < range.first; });
    return found != std::begin(wideRanges) && c <= std::prev(found)->last;
}

constexpr char32_t joiner = 0x200D;
constexpr char32_t keycap = 0x20E3;

bool isRegionalIndicator(char32_t c)
{
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool isSkinTone(char32_t c)
{
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

} // namespace

namespace textColumns {

int of(char32_t c)
{
    if (c < 0x300) // Latin-1 and its extensions: one column unless a control
        return c == u'\t' || (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) ? 1 : 0;
    if (c >= 0x4E00 && c <= 0x9FFF) // the common ideographs, most of a Chinese text
        return 2;
    // Joiners, selectors, tags, skin tones and the Hangul vowels and finals that join the syllable
    // begun before them.
    if (c == joiner || c == 0x200B || c == 0x200C || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F) ||
        (c >= 0xE0000 && c <= 0xE0FFF) || isSkinTone(c) || (c >= 0x1160 && c <= 0x11FF) ||
        (c >= 0xD7B0 && c <= 0xD7FF))
        return 0;
    if (isWide(c))
        return 2;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
        return 0;
    default:
        return 1;
    }
}

Count count(QStringView text, int tabColumns)
{
    Count count;
    const qsizetype size = text.size();
    const QChar *characters = text.data();
    bool lastWide = false; // the last code point that took room was wide (an emoji may go on)
    bool joined = false;   // a joiner followed it: the next code point is part of the same picture
    bool flagOpen = false; // a flag's first letter was counted: its second takes no room
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = characters[i].unicode();
        if (c < 0x300) {
            if (c == u'\t')
                count.narrow += tabColumns;
            else if (c >= 0x20 && !(c >= 0x7F && c < 0xA0))
                ++count.narrow;
            lastWide = joined = flagOpen = false;
            continue;
        }
        // Ideographs, CJK punctuation and full-width forms, most of a Chinese text: wide, and
        // never part of an emoji sequence unless a joiner just asked for one.
        if (!joined &&
            ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303E) || (c >= 0xFF00 && c <= 0xFF60))) {
            ++count.wide;
            lastWide = true;
            flagOpen = false;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < size && characters[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), characters[++i].unicode());
        if (joined) {
            joined = false;
            continue;
        }
        if (c == joiner) {
            joined = lastWide;
            continue;
        }
        if (isRegionalIndicator(c)) {
            if (!flagOpen) {
                ++count.wide;
                lastWide = true;
            }
            flagOpen = !flagOpen;
            continue;
        }
        flagOpen = false;
        if (c == keycap && !lastWide && count.narrow > 0) { // "1️⃣": the digit becomes a picture
            --count.narrow;
            ++count.wide;
            lastWide = true;
            continue;
        }
        switch (of(c)) {
        case 1:
            ++count.narrow;
            lastWide = false;
            break;
        case 2:
            ++count.wide;
            lastWide = true;
            break;
        default:
            break;
        }
    }
    return count;
}

} // namespace textColumns
