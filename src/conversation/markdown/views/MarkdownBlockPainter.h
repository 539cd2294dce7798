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

// `origin` is where the block's own (0, 0) lands; `offset` its current sideways scroll.
void paint(QPainter *painter, const BlockLayout &block, const QPointF &origin, qreal offset, bool copied,
           const QPalette &palette, const Selection &selection);

} // namespace MarkdownBlockPainter
