#pragma once
// One markdown message laid out for painting, without any widget: the blocks of
// MarkdownParser, each with its own fonts, paddings and colours, so that a virtualised transcript
// can show thousands of messages from cached layouts. Height, painting and every hit test read
// the same layout (cached for the last few widths), so they never disagree. Coordinates are the
// document's own: (0, 0) is its top-left corner. GUI thread only (text layout uses the fonts).
//
// Long documents are laid out in pieces: a document of up to `eagerCharacters` is laid out whole
// at the first question about a width; a longer one lays out only the blocks that painting or a
// hit test reaches, and the height of every other block is an estimate until then, so its
// height grows or shrinks as blocks are laid out (blockLayoutsMade() tells an owner to measure
// again). A document may be built (and measureBlocks() run) on another thread and then handed
// to the GUI thread: neither touches a font. Each block's layout is kept apart from where the block stands,
// so new text (setMarkdown) keeps the layouts of the blocks before the first that changed.
//
// Horizontal scrolling: a table or a code body wider than the column is never squeezed. It is a
// scroller with a viewport rect and a content width; the owner hosts a real scroll bar (or any
// control) over the viewport and sets the offset with setScrollOffset(). Painting and hit tests
// honour the offset. Offsets and the copied marks of code blocks survive relayouts and
// setStyle(); offsets are clamped to the content at every use.

#include "conversation/markdown/MarkdownBlock.h"

#include <QList>
#include <QPalette>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <compare>
#include <memory>
#include <optional>

class QPainter;
class TypographyPreferences;

class MarkdownDocument
{
public:
    struct Style
    {
        qreal bodySize = 16;   // points; paragraphs, lists, quotes and table cells
        qreal lineSpacing = 6; // extra points between lines of prose and code
        QPalette palette;

        // The sizes of `typography` with `palette`.
        static Style from(const TypographyPreferences &typography, const QPalette &palette);
        bool operator==(const Style &other) const;
    };

    // A place in the selectable text. `piece` counts the selectable texts in reading order: a
    // heading, paragraph, list item or quote is one piece, a code block's code is one, and each
    // table cell is one (row by row). `offset` is a UTF-16 index into the piece's shown text
    // (markup removed). A null position (piece -1) selects nothing.
    struct Position
    {
        int piece = -1;
        qsizetype offset = 0;

        bool isNull() const { return piece < 0; }
        auto operator<=>(const Position &other) const = default;
    };

    struct CodeArea
    {
        int block = -1;    // MarkdownBlock::id
        QRectF rect;       // the whole code block
        QRectF copyButton; // the "复制" / "已复制" button in its header
        QString code;      // the code as copied: plain text, verbatim
        QString language;
        bool copied = false;
        QString header; // the header's label as shown: the language, or "代码"
        QString button; // the button's label as shown: "复制", or "已复制" once copied
    };

    struct Scroller
    {
        int block = -1;         // MarkdownBlock::id of the table or code block
        QRectF viewport;        // the visible part, with the band for a scroll bar at its bottom
        QRectF bar;             // that band: room for the owner's horizontal scroll bar
        qreal contentWidth = 0; // the whole scrolled content
        qreal offset = 0;       // current offset, 0 … contentWidth − viewport.width()
    };

    // Documents longer than this many UTF-16 characters are laid out block by block as needed.
    static constexpr qsizetype eagerCharacters = 16 * 1024;

    MarkdownDocument(const QString &markdown, const Style &style);
    // With blocks already parsed from `markdown` (MarkdownParser::blocks, on any thread).
    MarkdownDocument(const QString &markdown, MarkdownBlocks blocks, const Style &style);
    // A document of one code block, taken verbatim (no markdown): preformatted text. `whole`,
    // when given, is what the copy button copies while `text` is a shortened form shown instead.
    static MarkdownDocument code(const QString &text, const QString &language, const Style &style,
                                 const std::optional<QString> &whole = std::nullopt);
    MarkdownDocument(MarkdownDocument &&other) noexcept;
    MarkdownDocument &operator=(MarkdownDocument &&other) noexcept;
    ~MarkdownDocument();

    const QString &markdown() const;
    // Takes a new text (a message that grew or changed while streaming). Blocks before the first
    // that differs keep their layouts, scroll offsets and copied marks; the rest start afresh
    // (laid out at once at the width last asked about, when they are few). Returns the index of
    // the first block that differs (the block count when nothing does).
    int setMarkdown(const QString &markdown);
    // How many block layouts this document has made so far: it grows whenever painting or a hit
    // test lays out a block for the first time at some width.
    quint64 blockLayoutsMade() const;
    // How many of those laid out only the end of a paragraph that grew, keeping its other lines.
    quint64 grownLayoutsMade() const;
    const MarkdownBlocks &blocks() const;
    const Style &style() const;
    // A new size or palette drops every cached layout.
    void setStyle(const Style &style);

    // Height of the document laid out at `width` points (cached per width); for a long document,
    // with the estimated height of the blocks not laid out yet.
    qreal heightForWidth(qreal width) const;
    // The block's box at `width`, without the gap below it (empty for an unknown block).
    QRectF blockRect(int block, qreal width) const;
    // The height at `width` guessed from the blocks' lengths, without laying anything out.
    qreal estimatedHeight(qreal width) const;
    // Measures the blocks' lengths that the estimates read, as the first estimate would. Like the
    // constructors it uses no font, so a document built on a worker thread is measured there too
    // before it is handed to the GUI thread.
    void measureBlocks() const;
    // Where the block starts at `width`, laid out or estimated, without laying anything out in a
    // long document; the document's height for a block past the last.
    qreal blockTop(int block, qreal width) const;

    // Paints the document laid out at `width` with its top-left corner at `origin`; only blocks
    // that meet `exposed` (document coordinates) are drawn. Text between the two positions (in
    // either order) is drawn selected.
    // With `keepLines`, a document that took new text (setMarkdown: a message as it streams,
    // painted again at each step) draws each line not selected from a picture of it kept from
    // an earlier paint: glyphs blended over transparency first, as any cached picture of text.
    void paint(QPainter *painter, const QPointF &origin, qreal width, const QRectF &exposed,
               Position selectionFrom, Position selectionTo, bool keepLines = false) const;
    void paint(QPainter *painter, const QPointF &origin, qreal width, const QRectF &exposed) const;

    // The string to hand the owner's `open` for the link under `point`: "orvane-file:" targets
    // decoded back to what the message wrote, any other target as written. Never opened here.
    std::optional<QString> linkAt(const QPointF &point, qreal width) const;

    // The id of the code block whose copy button is under `point`, or -1. Reads no code: it runs
    // on every mouse move.
    int copyButtonAt(const QPointF &point, qreal width) const;
    // Lays out every code block.
    QList<CodeArea> codeAreas(qreal width) const;
    // Puts the block's code on the clipboard as plain text and marks it copied ("已复制"), for
    // the life of this document. Again after a copy: copies again.
    void copyCode(int block);
    bool copied(int block) const;

    // What a click acts on, in reading order, for keyboard navigation: every link (its first
    // line's part, after any sideways scroll) and every copy button.
    struct Target
    {
        enum class Kind { Link, Copy };
        Kind kind = Kind::Link;
        int block = -1;
        QRectF rect;
        QString link; // Link: what `open` receives
        QString text; // Link: the words shown for it
    };
    // Lays out the whole document the first time at a width; the list found is kept (for the
    // last few widths) until the text, the style or a scroll offset changes, so asking again
    // costs nothing.
    QList<Target> targets(qreal width) const;
    // Whether targets() would find anything (a code block or a link), without laying anything out.
    bool hasTargets() const;
    // The same targets one at a time, laying out only the blocks that hold them: a long document
    // is walked from the part on screen. A target's index is its place in targets(). Where each
    // block's targets start is read from the text (only a table holding a link is laid out: a
    // sideways scroll can hide its links) and kept like the list.
    // The size of targets(width).
    int targetCount(qreal width) const;
    // targets(width)[index], laying out its block only; nothing past the end.
    std::optional<Target> target(qreal width, int index) const;
    // The targets of the blocks that meet [top, bottom] (document coordinates), laying out those
    // blocks only, and the index of the first of them (where it would be when there is none).
    struct TargetRange
    {
        int first = 0;
        QList<Target> targets;
    };
    TargetRange targetsIn(qreal width, qreal top, qreal bottom) const;
    // The index of the first target whose box reaches `y` or lies below it, else -1; lays out the
    // blocks from the one at `y` on to the first that holds a target.
    int firstTargetFrom(qreal width, qreal y) const;
    // The index of the block's first target (a code block's copy button), else -1.
    int firstTargetOf(qreal width, int block) const;

    // Tables and code bodies wider than their viewport at `width`, top to bottom, among the
    // blocks laid out so far (all of them in a short document).
    QList<Scroller> scrollers(qreal width) const;
    void setScrollOffset(int block, qreal offset);
    qreal scrollOffset(int block) const;

    // Selection: the text position nearest to `point` (a point between pieces snaps to the
    // nearest piece; null only when the document has no text). A long document looks among the
    // blocks near the point.
    Position positionAt(const QPointF &point, qreal width) const;
    // The word (or run of spaces or one other character) around `position`, for a double click.
    std::pair<Position, Position> wordAt(Position position) const;
    Position start() const;
    Position end() const;
    // `from` moved by `characters` (negative: backwards), a character being a grapheme and the
    // break between two pieces one more; it stops at either end.
    Position moved(Position from, int characters) const;
    // The plain text between two positions (either order): pieces of one table row joined by a
    // tab, other pieces by a line break.
    QString selectedText(Position from, Position to) const;
    // Where a position falls in selectedText(start(), end()) and back: the characters of the
    // pieces before it, and one for each tab or line break between two of them, are counted.
    // Offsets beyond the text are taken as its end.
    qsizetype textOffset(Position position) const;
    Position textPosition(qsizetype offset) const;

private:
    MarkdownDocument();
    struct Data;
    std::unique_ptr<Data> d;
};
