#pragma once
// Paints one laid-out markdown block: its texts with the selected part highlighted, a quote's
// bar, a rule, a code block's box, header and copy button, a table's cells clipped to its rounded
// viewport, and the sideways offset of a table or code body that scrolls.

#include "conversation/markdown/views/MarkdownBlockLayout.h"

class QPainter;

namespace MarkdownBlockPainter {

// The selected text, pieces and UTF-16 offsets in reading order (from ≤ to); piece -1: none.
struct Selection
{
    int fromPiece = -1;
    qsizetype fromOffset = 0;
    int toPiece = -1;
    qsizetype toOffset = 0;
};

// `origin` is where the block's own (0, 0) lands; `offset` its current sideways scroll. Only
// the lines of text that meet `exposed` (painter coordinates) are drawn: a long paragraph of
// which a few lines show draws those few. With `keepLines` (a text that grows while it is
// shown, painted again at each step with most of its lines as they were) each line not
// selected is drawn from a picture of it kept from an earlier paint, found by what it shows.
void paint(QPainter *painter, const BlockLayout &block, const QPointF &origin, qreal offset, bool copied,
           const QPalette &palette, const Selection &selection, const QRectF &exposed,
           bool keepLines = false);

} // namespace MarkdownBlockPainter
