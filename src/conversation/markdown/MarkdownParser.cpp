#include "conversation/markdown/MarkdownParser.h"

#include "conversation/markdown/InlineParser.h"
#include "conversation/markdown/MarkdownCache.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Texts above these sizes are parsed on every call rather than pushing the rest out of the caches.
constexpr qsizetype blockCacheLimit = 128 * 1024;
constexpr qsizetype inlineCacheLimit = 32 * 1024;
constexpr qsizetype blockCostPerByte = 8;
constexpr qsizetype inlineCostPerByte = 24;

const QString privateScheme = QStringLiteral("orvane-file:///");

qsizetype utf8Length(QStringView text)
{
    qsizetype length = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80)
            length += 1;
        else if (u < 0x800)
            length += 2;
        else if (QChar::isSurrogate(u))
            length += 2; // each half of a pair: four bytes for the pair
        else
            length += 3;
    }
    return length;
}

// `text` itself, or a copy of its characters alone when it holds on to a larger buffer.
QString compact(const QString &text)
{
    constexpr qsizetype slack = 64;
    return text.capacity() - text.size() > slack ? QString(text.constData(), text.size()) : text;
}

QStringView trimmed(QStringView line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && MarkdownBlock::Data::isBlank(line[start]))
        ++start;
    while (end > start && MarkdownBlock::Data::isBlank(line[end - 1]))
        --end;
    return line.sliced(start, end - start);
}

// Whether `line` starts with three of `c`. Spelt out: it is asked of nearly every line.
bool startsWithThree(QStringView line, char16_t c)
{
    return line.size() >= 3 && line[0].unicode() == c && line[1].unicode() == c && line[2].unicode() == c;
}

// Whether a trimmed line opens fenced code: three backticks or tildes, where text after a run of
// backticks holds no backtick (such a line is inline code, as "```a``` b", not a fence).
bool opensFence(QStringView trimmedLine)
{
    if (startsWithThree(trimmedLine, u'~'))
        return true;
    if (!startsWithThree(trimmedLine, u'`'))
        return false;
    qsizetype run = 3;
    while (run < trimmedLine.size() && trimmedLine[run] == u'`')
        ++run;
    return !trimmedLine.sliced(run).contains(u'`');
}

// The length of a list-item marker with its one space at the start of `t` ("- ", "* ", "+ ",
// digits then "." or ")" then " "), or 0.
qsizetype listMarkerLength(QStringView t)
{
    if (t.size() >= 2 && (t[0] == u'-' || t[0] == u'*' || t[0] == u'+') && t[1] == u' ')
        return 2;
    qsizetype digits = 0;
    while (digits < t.size() && t[digits].isDigit())
        ++digits;
    if (digits > 0 && digits + 1 < t.size() && (t[digits] == u'.' || t[digits] == u')') &&
        t[digits + 1] == u' ')
        return digits + 2;
    return 0;
}

int headingLevel(QStringView t)
{
    int marks = 0;
    while (marks < t.size() && t[marks] == u'#')
        ++marks;
    if (marks >= 1 && marks <= 6 && marks < t.size() && t[marks] == u' ')
        return marks;
    return 0;
}

bool isSeparatorLine(QStringView line)
{
    if (!line.contains(u'-'))
        return false;
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u != ' ' && u != '|' && u != ':' && u != '-' && u != '\t')
            return false;
    }
    return true;
}

// Where the line from `start` ends (at its "\n", else at `size`), and whether a "|" lies on it:
// what the grammar asks of nearly every line, found in one pass, eight characters at a time where
// the processor can.
struct LineEnd
{
    qsizetype stop;
    bool bar;
};

LineEnd findLineEnd(const char16_t *data, qsizetype start, qsizetype size)
{
    qsizetype i = start;
    bool bar = false;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi16(u'\n');
    const __m128i pipe = _mm_set1_epi16(u'|');
    for (; i + 8 <= size; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        // Two bits per character, in the order of the characters.
        const auto ends = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, newline)));
        const auto bars = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, pipe)));
        if (ends != 0) {
            const int at = std::countr_zero(ends);
            return LineEnd{i + at / 2, bar || (bars & ((1u << at) - 1)) != 0};
        }
        bar = bar || bars != 0;
    }
#endif
    for (; i < size && data[i] != u'\n'; ++i)
        bar = bar || data[i] == u'|';
    return LineEnd{i, bar};
}

// One line of a text: where it starts and what it holds, without its "\n". Past the last line,
// a line that does not exist.
struct Line
{
    qsizetype start = 0;
    QStringView text;
    bool present = false;
    bool bar = false;

    bool exists() const { return present; }
    bool hasBar() const { return bar; }
};

// The lines of a text, split at every "\n" (a text without one is one line, an empty text one
// empty line), found one after another.
class Lines
{
public:
    explicit Lines(const QString &text) : m_text(text) {}

    Line first() const { return at(0); }
    Line after(const Line &line) const
    {
        return line.exists() ? at(line.start + line.text.size() + 1) : line;
    }
    // The line from `start` (the start of a line), or one that does not exist past the end.
    Line at(qsizetype start) const
    {
        if (start > m_text.size())
            return Line{start, {}, false};
        const LineEnd end = findLineEnd(m_text.utf16(), start, m_text.size());
        return Line{start, m_text.sliced(start, end.stop - start), true, end.bar};
    }

private:
    QStringView m_text;
};

bool hasScheme(const QString &target)
{
    // A scheme is a letter, then letters, digits, "+", "." or "-", then ":". One letter is a
    // drive ("C:\x"), not a scheme.
    if (target.isEmpty() || target[0].unicode() >= 0x80 || !target[0].isLetter())
        return false;
    for (qsizetype i = 1; i < target.size(); ++i) {
        const char16_t c = target[i].unicode();
        if (c == ':')
            return i >= 2;
        if (!(c < 0x80 && (QChar(c).isLetterOrNumber() || c == '+' || c == '.' || c == '-')))
            return false;
    }
    return false;
}

} // namespace

namespace {

// Calls `cell` with each cell of a table row as it lies between its bars, blanks included: one
// leading and one trailing "|" dropped, then split at every "|".
// How many times `c` occurs in `text`.
qsizetype countOf(QStringView text, char16_t c)
{
    const char16_t *data = text.utf16();
    const qsizetype size = text.size();
    qsizetype count = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    // Each of eight lanes counts its matches (a match compares as -1), in blocks short enough that
    // no lane overflows.
    const __m128i wanted = _mm_set1_epi16(short(c));
    while (i + 8 <= size) {
        __m128i lanes = _mm_setzero_si128();
        for (const qsizetype blockEnd = std::min(size, i + 8 * 0x7fff); i + 8 <= blockEnd; i += 8) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
            lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(chunk, wanted));
        }
        alignas(16) quint16 counts[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(counts), lanes);
        for (const quint16 lane : counts)
            count += lane;
    }
#endif
    for (; i < size; ++i)
        count += data[i] == c ? 1 : 0;
    return count;
}

template <typename Cell> void splitCells(QStringView line, const Cell &cell)
{
    QStringView rest = trimmed(line);
    if (rest.startsWith(u'|'))
        rest = rest.sliced(1);
    if (rest.endsWith(u'|'))
        rest.chop(1);
    const char16_t *data = rest.utf16();
    const qsizetype size = rest.size();
    qsizetype start = 0; // of the cell being read
    qsizetype i = 0;
#if defined(__SSE2__)
    // A row of many short cells is split eight characters at a time, every bar among them in turn.
    const __m128i bar = _mm_set1_epi16(u'|');
    for (; i + 8 <= size; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        // Two bits per character, in the order of the characters.
        for (auto bars = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, bar))); bars != 0;
             bars &= bars - 1) {
            const qsizetype at = i + std::countr_zero(bars) / 2;
            bars &= bars - 1;
            cell(rest.sliced(start, at - start));
            start = at + 1;
        }
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == u'|') {
            cell(rest.sliced(start, i - start));
            start = i + 1;
        }
    }
    cell(rest.sliced(start));
}

} // namespace

QStringList MarkdownParser::cells(QStringView line)
{
    QStringList result;
    result.reserve(line.count(u'|') + 1);
    splitCells(line, [&result](QStringView cell) { result.append(trimmed(cell).toString()); });
    return result;
}

MarkdownBlocks MarkdownParser::parse(const QString &text)
{
    // Offsets into the text are 32 bits: a text past that (gigabytes) is parsed up to there.
    const QString source = text.size() > MarkdownBlock::Data::maximumSource
                               ? text.first(MarkdownBlock::Data::maximumSource)
                               : text;
    // Lines are found as the grammar reaches them, never listed: a list of a long text's lines
    // would be megabytes of fresh memory for a text of many short lines.
    const Lines lines(source);
    MarkdownBlocksBuilder blocks(source);
    // Every block starts on a line of its own: sized once for the most there can be, the list never
    // moves its records while it grows (many short blocks would copy them again and again into
    // fresh pages). Capacity never used is never touched. The lines are counted, not looked at:
    // a second look at every line would cost a text of many short lines as much as the parse.
    blocks.reserve(countOf(source, u'\n') + 1);
    Line line = lines.first();
    while (line.exists()) {
        const QStringView t = trimmed(line.text);
        if (t.isEmpty()) {
            line = lines.after(line);
            continue;
        }
        if (opensFence(t)) {
            // The code runs to the line that closes it, else to the end. Followed by offsets
            // alone: a text of many short fenced blocks asks this of every line.
            const char16_t fence = t[0].unicode();
            const char16_t *data = QStringView(source).utf16();
            const qsizetype size = source.size();
            const qsizetype first = line.start + line.text.size() + 1; // the code's first line
            qsizetype codeEnd = -1;                                    // where its last line ends
            qsizetype at = first;
            bool closed = false;
            while (at <= size) {
                const qsizetype stop = findLineEnd(data, at, size).stop;
                if (startsWithThree(trimmed(QStringView(data + at, data + stop)), fence)) {
                    closed = true;
                    at = stop + 1;
                    break;
                }
                codeEnd = stop;
                at = stop + 1;
            }
            QStringView code;
            if (codeEnd >= 0)
                code = QStringView(data + first, data + codeEnd);
            blocks.addCode(code, t.sliced(3));
            line = closed ? lines.at(at) : Line{};
            continue;
        }
        if (line.hasBar()) {
            const Line next = lines.after(line);
            if (next.exists() && isSeparatorLine(next.text)) {
                const auto cell = [&blocks](QStringView text) { blocks.addCell(text); };
                blocks.startTable();
                blocks.startRow();
                splitCells(line.text, cell);
                blocks.endRow();
                Line row = lines.after(next);
                while (row.exists() && row.hasBar()) {
                    blocks.startRow();
                    splitCells(row.text, cell);
                    blocks.endRow();
                    row = lines.after(row);
                }
                line = row;
                continue;
            }
        }
        if (const int level = headingLevel(t)) {
            blocks.add(MarkdownBlock::Kind::Heading, t.sliced(level + 1), level);
            line = lines.after(line);
            continue;
        }
        if (t == u"---" || t == u"***" || t == u"___") {
            blocks.add(MarkdownBlock::Kind::Rule, {});
            line = lines.after(line);
            continue;
        }
        if (t.startsWith(u'>')) {
            blocks.add(MarkdownBlock::Kind::Quote, trimmed(t.sliced(1)));
            line = lines.after(line);
            continue;
        }
        if (const qsizetype marker = listMarkerLength(t)) {
            blocks.addList(t.first(marker - 1), t.sliced(marker));
            line = lines.after(line);
            continue;
        }
        Line last = line;
        Line end = lines.after(line);
        while (end.exists()) {
            const QStringView u = trimmed(end.text);
            if (u.isEmpty() || u.startsWith(u'#') || u.startsWith(u'>') || opensFence(u) ||
                listMarkerLength(u) > 0)
                break;
            const Line next = lines.after(end);
            if (next.exists() && end.hasBar() && next.text.contains(u"---"))
                break;
            last = end;
            end = next;
        }
        blocks.add(MarkdownBlock::Kind::Paragraph,
                   QStringView(line.text.data(), last.text.data() + last.text.size()));
        line = end;
    }
    return blocks.finish();
}

MarkdownBlocks MarkdownParser::blocks(const QString &text)
{
    auto &cache = MarkdownCache::blockCache();
    if (auto found = cache.value(text))
        return *found;
    MarkdownBlocks result = parse(text);
    const qsizetype bytes = utf8Length(text);
    if (bytes <= blockCacheLimit)
        cache.insert(text, result, bytes * blockCostPerByte);
    return result;
}

InlineText MarkdownParser::inlineText(const QString &text)
{
    auto &cache = MarkdownCache::inlineCache();
    if (auto found = cache.value(text))
        return *found;
    InlineText result = InlineParser::parse(text, &rewriteTarget);
    const qsizetype bytes = utf8Length(text);
    if (bytes <= inlineCacheLimit) {
        // The cache outlives the documents: a block's text may share a buffer with the other
        // pieces of its parse, which an entry of its own must not keep.
        const QString key = compact(text);
        InlineText stored = result;
        if (stored.text.isSharedWith(text))
            stored.text = key;
        cache.insert(key, stored, bytes * inlineCostPerByte);
    }
    return result;
}

QString MarkdownParser::rewriteTarget(const QString &target)
{
    const bool local = target.startsWith(u'/') || target.startsWith(u"./") || target.startsWith(u"../") ||
                       target.startsWith(u"file:");
    if (!local && hasScheme(target))
        return target;
    // Base64 uses only characters a URL path allows, so it needs no percent-encoding.
    return privateScheme + QString::fromLatin1(target.toUtf8().toBase64());
}

QString MarkdownParser::openTarget(const QString &target)
{
    if (!target.startsWith(u"orvane-file:"))
        return target;
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid())
        return target;
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        return target;
    const QByteArray encoded = QByteArray::fromPercentEncoding(path.mid(1));
    // Strict Base64: whole groups of four, padding only at the end, nothing outside the alphabet.
    if (encoded.size() % 4 != 0)
        return target;
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return target;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString written = utf8.decode(decoded.decoded);
    if (utf8.hasError())
        return target;
    return written;
}
