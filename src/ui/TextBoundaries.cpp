#include "ui/TextBoundaries.h"

#include <QTextBoundaryFinder>

namespace {

struct Range
{
    int start = 0;
    int end = 0;
};

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

// The paragraph holding `offset` (0 <= offset < length), its line break included.
Range paragraphAt(const QString &text, int offset)
{
    const int length = int(text.size());
    int end = offset;
    while (end < length && !isLineBreak(text[end]))
        ++end;
    if (end < length)
        end += text[end] == u'\r' && end + 1 < length && text[end + 1] == u'\n' ? 2 : 1;
    // The LF of a CR LF ends the same paragraph as its CR.
    int start = offset > 0 && text[offset] == u'\n' && text[offset - 1] == u'\r' ? offset - 1 : offset;
    while (start > 0 && !isLineBreak(text[start - 1]))
        --start;
    return {start, end};
}

bool isBlank(QStringView piece)
{
    for (const QChar c : piece)
        if (!c.isSpace())
            return false;
    return true;
}

// The item of `kind` (grapheme, word or sentence) holding `offset`, within its paragraph.
Range segmentAt(const QString &text, int offset, QTextBoundaryFinder::BoundaryType kind)
{
    const Range paragraph = paragraphAt(text, offset);
    const QStringView view = QStringView(text).mid(paragraph.start, paragraph.end - paragraph.start);
    QTextBoundaryFinder finder(kind, view.data(), int(view.size()));
    const int local = offset - paragraph.start;
    // Segments run between consecutive boundaries; a word takes the blank segments after it.
    int itemStart = 0;
    int from = 0;
    finder.toStart();
    for (int to = finder.toNextBoundary(); to > 0; from = to, to = finder.toNextBoundary()) {
        const bool joins =
            kind == QTextBoundaryFinder::Word && from > 0 && isBlank(view.mid(from, to - from));
        if (!joins) {
            if (from > local)
                return {paragraph.start + itemStart, paragraph.start + from};
            itemStart = from;
        }
        if (to > local && kind != QTextBoundaryFinder::Word)
            return {paragraph.start + from, paragraph.start + to};
    }
    // The last word runs to the paragraph's end.
    return {paragraph.start + itemStart, paragraph.end};
}

Range itemAt(const QString &text, int offset, QAccessible::TextBoundaryType type,
             const textboundaries::LineAt &lineAt)
{
    switch (type) {
    case QAccessible::CharBoundary:
        return segmentAt(text, offset, QTextBoundaryFinder::Grapheme);
    case QAccessible::WordBoundary:
        return segmentAt(text, offset, QTextBoundaryFinder::Word);
    case QAccessible::SentenceBoundary:
        return segmentAt(text, offset, QTextBoundaryFinder::Sentence);
    case QAccessible::LineBoundary:
        if (lineAt) {
            const auto [start, end] = lineAt(offset);
            // A view's line that does not hold the offset is not believed.
            if (start >= 0 && start <= offset && offset < end && end <= text.size())
                return {start, end};
        }
        return paragraphAt(text, offset);
    case QAccessible::ParagraphBoundary:
        return paragraphAt(text, offset);
    case QAccessible::NoBoundary:
        break;
    }
    return {0, int(text.size())};
}

// The item at `offset`, which is within 0 … length.
Range atOffset(const QString &text, int offset, QAccessible::TextBoundaryType type,
               const textboundaries::LineAt &lineAt)
{
    const int length = int(text.size());
    if (offset < length)
        return itemAt(text, offset, type, lineAt);
    if (length == 0 || type == QAccessible::CharBoundary)
        return {length, length};
    // After a final line break the caret stands on an empty line of its own.
    if ((type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) &&
        isLineBreak(text[length - 1]))
        return {length, length};
    return itemAt(text, length - 1, type, lineAt);
}

// -1 stands for the text's length; false for an offset outside the text.
bool normalise(const QString &text, int *offset)
{
    if (*offset == -1)
        *offset = int(text.size());
    return *offset >= 0 && *offset <= text.size();
}

QString answer(const QString &text, Range range, int *start, int *end)
{
    *start = range.start;
    *end = range.end;
    return text.mid(range.start, range.end - range.start);
}

QString nothing(int *start, int *end)
{
    *start = *end = -1;
    return {};
}

} // namespace

namespace textboundaries {

QString at(const QString &text, int offset, QAccessible::TextBoundaryType type, int *start, int *end,
           const LineAt &lineAt)
{
    if (!normalise(text, &offset))
        return nothing(start, end);
    return answer(text, atOffset(text, offset, type, lineAt), start, end);
}

QString before(const QString &text, int offset, QAccessible::TextBoundaryType type, int *start, int *end,
               const LineAt &lineAt)
{
    if (!normalise(text, &offset))
        return nothing(start, end);
    const Range here = atOffset(text, offset, type, lineAt);
    if (here.start == 0)
        return answer(text, {0, 0}, start, end);
    return answer(text, itemAt(text, here.start - 1, type, lineAt), start, end);
}

QString after(const QString &text, int offset, QAccessible::TextBoundaryType type, int *start, int *end,
              const LineAt &lineAt)
{
    if (!normalise(text, &offset))
        return nothing(start, end);
    const int length = int(text.size());
    const Range here = atOffset(text, offset, type, lineAt);
    if (here.end >= length)
        return answer(text, {length, length}, start, end);
    return answer(text, itemAt(text, here.end, type, lineAt), start, end);
}

} // namespace textboundaries
