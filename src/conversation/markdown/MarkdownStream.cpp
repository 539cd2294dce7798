#include "conversation/markdown/MarkdownStream.h"

#include "conversation/markdown/MarkdownParser.h"

#include <algorithm>

namespace {

bool blankLine(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

} // namespace

bool MarkdownStream::freshAfter(const QString &region, const MarkdownBlocks &blocks)
{
    // A line of text after a place where the grammar starts afresh is a paragraph of its own;
    // fenced code still open there would take it in.
    const MarkdownBlocks probe = MarkdownParser::parse(region + QLatin1Char('x'));
    if (probe.size() != blocks.size() + 1)
        return false;
    const MarkdownBlock last = probe.last();
    if (last.kind() != MarkdownBlock::Kind::Paragraph || last.textView() != QLatin1String("x"))
        return false;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        if (!(blocks[i] == probe[i]))
            return false;
    return true;
}

MarkdownBlocks MarkdownStream::parse(const QString &text)
{
    if (m_settled > 0 && (text.size() < m_settled ||
                          QStringView(text).first(m_settled) != QStringView(m_text).first(m_settled))) {
        m_settled = 0;
        m_head = MarkdownBlocks();
        m_refused.clear();
    }
    m_text = text;

    const MarkdownBlocks blocks =
        m_settled == 0
            ? MarkdownParser::parse(text)
            : MarkdownBlocks::joined(text, m_head, MarkdownParser::parse(text.sliced(m_settled)), m_settled);

    // Set aside the text up to the last blank line that has a line after it (a blank last line
    // may still grow into text), once the grammar confirms it starts afresh there. One place is
    // tried a call; a place inside fenced code stays inside it, so it is never tried again.
    for (qsizetype lineEnd = text.lastIndexOf(u'\n'); lineEnd >= m_settled;) {
        // The line that ends at `lineEnd`, and where the one after it starts.
        const qsizetype lineStart = lineEnd == 0 ? 0 : text.lastIndexOf(u'\n', lineEnd - 1) + 1;
        if (lineStart < m_settled)
            break;
        const qsizetype after = lineEnd + 1;
        if (blankLine(QStringView(text).sliced(lineStart, lineEnd - lineStart)) &&
            !m_refused.contains(after)) {
            const QString region = text.sliced(m_settled, after - m_settled);
            const MarkdownBlocks settled = MarkdownParser::parse(region);
            if (freshAfter(region, settled)) {
                m_head = MarkdownBlocks::joined(text.first(after), m_head, settled, m_settled);
                m_settled = after;
            } else {
                m_refused.append(after);
            }
            break;
        }
        if (lineStart == 0)
            break;
        lineEnd = lineStart - 1;
    }
    return blocks;
}
