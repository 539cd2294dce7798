#include "conversation/markdown/MarkdownParser.h"

#include "conversation/markdown/InlineParser.h"
#include "conversation/markdown/MarkdownCache.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <vector>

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

// Space, tab and the other Unicode space separators; never a line break, so "\r" stays.
bool isBlankCharacter(QChar c)
{
    const char16_t u = c.unicode();
    if (u == ' ' || u == '\t')
        return true;
    return u >= 0x80 && c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isBlankCharacter(line[start]))
        ++start;
    while (end > start && isBlankCharacter(line[end - 1]))
        --end;
    return line.sliced(start, end - start);
}

// Whether a trimmed line opens fenced code: three backticks or tildes, where text after a run of
// backticks holds no backtick (such a line is inline code, as "```a``` b", not a fence).
bool opensFence(QStringView trimmedLine)
{
    if (trimmedLine.startsWith(u"~~~"))
        return true;
    if (!trimmedLine.startsWith(u"```"))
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

QStringList MarkdownParser::cells(QStringView line)
{
    QStringView rest = trimmed(line);
    if (rest.startsWith(u'|'))
        rest = rest.sliced(1);
    if (rest.endsWith(u'|'))
        rest.chop(1);
    QStringList result;
    result.reserve(rest.count(u'|') + 1);
    qsizetype start = 0;
    for (;;) {
        const qsizetype bar = rest.indexOf(u'|', start);
        const QStringView piece = bar < 0 ? rest.sliced(start) : rest.sliced(start, bar - start);
        result.append(trimmed(piece).toString());
        if (bar < 0)
            break;
        start = bar + 1;
    }
    return result;
}

MarkdownBlocks MarkdownParser::parse(const QString &text)
{
    // One pass splits the lines and notes which hold a "|", which the table rules ask of most lines.
    std::vector<QStringView> lines;
    std::vector<bool> bars;
    {
        const QChar *data = text.constData();
        const qsizetype size = text.size();
        // Sized once: growing by doubling touches fresh pages for every copy of a long text's lines.
        const qsizetype lineCount = QStringView(text).count(u'\n') + 1;
        lines.reserve(size_t(lineCount));
        bars.reserve(size_t(lineCount));
        qsizetype start = 0;
        bool bar = false;
        for (qsizetype k = 0; k < size; ++k) {
            const char16_t c = data[k].unicode();
            if (c == '\n') {
                lines.emplace_back(data + start, k - start);
                bars.push_back(bar);
                start = k + 1;
                bar = false;
            } else if (c == '|') {
                bar = true;
            }
        }
        lines.emplace_back(data + start, size - start);
        bars.push_back(bar);
    }

    MarkdownBlocks blocks;
    // Every block starts on a line that is not blank: sized once for the most there can be, the
    // list never moves its blocks while it grows (many short blocks would copy them again and
    // again into fresh pages). Capacity never used is never touched.
    blocks.reserve(
        std::count_if(lines.begin(), lines.end(), [](QStringView line) { return !trimmed(line).isEmpty(); }));
    const auto add = [&blocks](MarkdownBlock block) {
        block.id = int(blocks.size());
        blocks.append(std::move(block));
    };
    const size_t count = lines.size();
    size_t i = 0;
    while (i < count) {
        const QStringView line = lines[i];
        const QStringView t = trimmed(line);
        if (t.isEmpty()) {
            ++i;
            continue;
        }
        if (opensFence(t)) {
            const QStringView fence = t.first(3);
            MarkdownBlock block;
            block.kind = MarkdownBlock::Kind::Code;
            block.info = t.sliced(3).toString();
            size_t end = i + 1;
            while (end < count && !trimmed(lines[end]).startsWith(fence))
                ++end;
            if (end > i + 1) {
                // The body is one stretch of the text: from its first line to the end of its last.
                const qsizetype from = lines[i + 1].data() - text.constData();
                const qsizetype to = (lines[end - 1].data() - text.constData()) + lines[end - 1].size();
                block.text = text.mid(from, to - from);
            }
            add(std::move(block));
            i = end < count ? end + 1 : end;
            continue;
        }
        if (i + 1 < count && bars[i] && isSeparatorLine(lines[i + 1])) {
            MarkdownBlock block;
            block.kind = MarkdownBlock::Kind::Table;
            block.cells.append(cells(line));
            size_t row = i + 2;
            while (row < count && bars[row]) {
                block.cells.append(cells(lines[row]));
                ++row;
            }
            add(std::move(block));
            i = row;
            continue;
        }
        if (const int level = headingLevel(t)) {
            MarkdownBlock block;
            block.kind = MarkdownBlock::Kind::Heading;
            block.level = level;
            block.text = t.sliced(level + 1).toString();
            add(std::move(block));
            ++i;
            continue;
        }
        if (t == u"---" || t == u"***" || t == u"___") {
            MarkdownBlock block;
            block.kind = MarkdownBlock::Kind::Rule;
            add(std::move(block));
            ++i;
            continue;
        }
        if (t.startsWith(u'>')) {
            MarkdownBlock block;
            block.kind = MarkdownBlock::Kind::Quote;
            block.text = trimmed(t.sliced(1)).toString();
            add(std::move(block));
            ++i;
            continue;
        }
        if (const qsizetype marker = listMarkerLength(t)) {
            MarkdownBlock block;
            block.kind = MarkdownBlock::Kind::List;
            block.info = t.first(marker - 1).toString();
            block.text = t.sliced(marker).toString();
            add(std::move(block));
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < count) {
            const QStringView u = trimmed(lines[end]);
            if (u.isEmpty() || u.startsWith(u'#') || u.startsWith(u'>') || opensFence(u) ||
                listMarkerLength(u) > 0)
                break;
            if (end + 1 < count && bars[end] && lines[end + 1].contains(u"---"))
                break;
            ++end;
        }
        MarkdownBlock block;
        block.kind = MarkdownBlock::Kind::Paragraph;
        const qsizetype from = line.data() - text.constData();
        const qsizetype to = (lines[end - 1].data() - text.constData()) + lines[end - 1].size();
        block.text = text.mid(from, to - from);
        add(std::move(block));
        i = end;
    }
    return blocks;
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
    if (bytes <= inlineCacheLimit)
        cache.insert(text, result, bytes * inlineCostPerByte);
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
