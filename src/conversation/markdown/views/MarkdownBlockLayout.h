#pragma once
// One markdown block laid out for painting and hit tests, in the block's own coordinates: its
// top-left corner is (0, 0), so a layout stays valid wherever the block ends up in its document
// and is kept while the blocks above it are laid out, estimated or rewritten. Also the cheap
// height estimate of a block nobody has laid out yet. Immutable once made; GUI thread only (text
// layout uses the fonts). Used by MarkdownDocument and MarkdownBlockPainter.

#include "conversation/markdown/InlineText.h"
#include "conversation/markdown/MarkdownBlock.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QTextLayout>
#include <functional>
#include <memory>
#include <vector>

struct PlacedText
{
    int piece = -1;   // -1: a label that takes no part in selection (list marker, code header)
    QPointF position; // content coordinates (before any sideways scroll)
    QRectF rect;      // the box of the lines shown, in content coordinates
    std::shared_ptr<const QTextLayout> layout;
    QColor color;
    // A paragraph laid out again as it grew (MarkdownBlockLayout::grown) is held by several
    // layouts, one under the other, with their lines where one layout of the whole text would
    // place them (relative to `position`): each holds the piece's shown text from `start` on and
    // shows its first `lines` lines, the next layout the lines after them. Any other text is one
    // layout showing all its lines.
    qsizetype start = 0;
    int lines = 0;

    // Whether this layout shows the last line of its piece.
    bool ends() const { return layout && lines == layout->lineCount(); }
    // Where the text this layout shows ends, as an offset of the piece.
    qsizetype end() const
    {
        return start + (ends() ? layout->text().size() : layout->lineAt(lines).textStart());
    }
};

struct BlockLayout
{
    int block = -1;
    MarkdownBlock::Kind kind = MarkdownBlock::Kind::Paragraph;
    QRectF rect; // the block without its gap below
    std::vector<PlacedText> texts;
    QRectF quoteBar;
    // Tables and code bodies: the visible part, and the width of what scrolls inside it.
    QRectF viewport;
    qreal contentWidth = 0;
    QRectF scrollBar; // empty when the content fits
    // Tables
    qreal cellWidth = 0; // the text's width in every cell
    qreal cellBox = 0;   // a cell with its padding
    std::vector<qreal> rowTops;
    std::vector<qreal> rowHeights;
    std::vector<int> rowCells;
    // Code blocks
    QRectF header;
    QRectF divider;
    QRectF copyButton;
    PlacedText label;
    PlacedText copyText;
    PlacedText copiedText;

    bool scrolls() const { return !scrollBar.isEmpty(); }
};

namespace MarkdownBlockLayout {

// Layout sizes shared with painting and the document, in points.
inline constexpr qreal tableRadius = 8;
inline constexpr qreal cellBorder = 0.5;
inline constexpr qreal codeRadius = 10;
inline constexpr qreal copyIconSize = 12;
inline constexpr qreal copyIconSpacing = 4;

struct Metrics
{
    qreal bodySize = 16;
    qreal lineSpacing = 6;
    QPalette palette;
};

// The inline text of piece `index` (the document parses them on demand).
using PieceText = std::function<const InlineText &(int index)>;

// Lays out `block`, whose first selectable piece is `firstPiece`, at `width`.
std::shared_ptr<const BlockLayout> layout(const MarkdownBlock &block, int firstPiece, const PieceText &text,
                                          const Metrics &metrics, qreal width);

// Lays out `block`, a paragraph whose shown text grew at its end since `before` was made from it
// with the same metrics and width: its first `kept` characters are the same and styled the same.
// The lines of `before` that the new end cannot change stay as they are, shared with `before`,
// and the text from the start of the first line that may change is laid out again (at least the
// last two lines); the lines, and so every pixel painted and every hit test, are those `layout`
// makes of the whole text. Null when no line can stay: a text with right-to-left characters, no
// line that starts where laying out its text alone shapes and breaks it as the whole does, or
// none (of the last two such lines) with the ascent and descent of the line above it, as a run of
// text with a glyph of a taller fallback font across that line start makes them differ.
std::shared_ptr<const BlockLayout> grown(const BlockLayout &before, qsizetype kept,
                                         const MarkdownBlock &block, int firstPiece, const PieceText &text,
                                         const Metrics &metrics, qreal width);

// What an estimate needs of a block's text, at any width: its characters (a CJK or other wide
// character counted as two narrow ones), its longest line and its number of lines.
struct Extent
{
    qreal units = 0;
    qreal longest = 0;
    int lines = 1;
};
Extent extent(const MarkdownBlock &block);

// The height `layout` would give, guessed from the extent and font heights without shaping any
// text.
qreal estimate(const MarkdownBlock &block, const Extent &extent, const Metrics &metrics, qreal width);

// The space under a block of `kind`, before the next one.
qreal gapBelow(MarkdownBlock::Kind kind);

// The header's label of a code block: its language, or "代码".
QString codeHeader(const MarkdownBlock &block);
// The copy button's label: "复制", or "已复制" once copied.
QString copyButtonLabel(bool copied);

} // namespace MarkdownBlockLayout
