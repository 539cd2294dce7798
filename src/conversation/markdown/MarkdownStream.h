#pragma once
// The blocks of a text that grows at its end (an agent's message as it streams), without
// parsing all of it again each time it grows. The line grammar of MarkdownParser starts every
// block afresh after a blank line that no fenced code holds, and what it made before such a line
// never depends on what follows it: the text up to the last such line keeps its blocks, and only
// the rest is parsed again. Each such line is confirmed by the grammar itself (a line of text
// put right after it must start a paragraph of its own, which fenced code left open would take
// in) before the text up to it is set aside. A text that does not start with the part set aside
// is parsed whole. Results always equal MarkdownParser::parse of the whole text. Not
// thread-safe; one per growing text.

#include "conversation/markdown/MarkdownBlock.h"

#include <QList>
#include <QString>

class MarkdownStream
{
public:
    MarkdownBlocks parse(const QString &text);

    // Characters at the start of the last text that were not parsed again (for tests).
    qsizetype settled() const { return m_settled; }

private:
    // Whether the grammar starts afresh after `region`, which ends with a blank line and its
    // line break, and `blocks` are `region`'s.
    static bool freshAfter(const QString &region, const MarkdownBlocks &blocks);

    QString m_text;             // the last text; its first m_settled characters are set aside
    qsizetype m_settled = 0;    // where parsing starts afresh
    MarkdownBlocks m_head;      // the blocks of the text before m_settled
    QList<qsizetype> m_refused; // places found not to start afresh (inside fenced code)
};
