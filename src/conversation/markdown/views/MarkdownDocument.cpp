#include "conversation/markdown/views/MarkdownDocument.h"

#include "conversation/GroupedHeights.h"
#include "conversation/markdown/MarkdownParser.h"
#include "conversation/markdown/MarkdownStream.h"
#include "conversation/markdown/views/MarkdownBlockLayout.h"
#include "conversation/markdown/views/MarkdownBlockPainter.h"
#include "conversation/typography/TypographyPreferences.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSet>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr int cachedWidths = 3;
// Hit tests in a long document look this many blocks either side of the point for the nearest text.
constexpr int nearbyBlocks = 4;

// The characters a block shows: its text, or its table cells.
qsizetype characters(const MarkdownBlock &block)
{
    qsizetype count = block.textView().size();
    for (int r = 0; r < block.rowCount(); ++r)
        for (int c = 0; c < block.cellCount(r); ++c)
            count += block.cellView(r, c).size();
    return count;
}

struct Piece
{
    int block = -1;
    int row = -1; // table cells only
    int column = -1;
    std::unique_ptr<InlineText> text; // parsed when first asked for; small while it is not
};

// The document at one width: the layouts of the blocks laid out so far, by block (a long file has
// hundreds of thousands of blocks and few of them are ever laid out), and every block's height
// with the gap below it, estimated until the block is laid out.
struct Layout
{
    qreal width = 0;
    std::vector<std::pair<int, std::shared_ptr<const BlockLayout>>> laid; // by block, in order
    GroupedHeights index;
    // The targets found at this width, once asked for, until a block's layout or a scroll offset
    // changes: a screen reader asks about each link many times.
    std::optional<QList<MarkdownDocument::Target>> targets;
    // Per block, the index of its first target in that list, and the count after the last;
    // empty until asked for. Read from the text, not the layouts (but a table's, whose sideways
    // scroll can hide a link), so laying out a block keeps it.
    std::vector<int> targetStarts;
    // The targets of the block last asked about by index (a screen reader reads one target's
    // name, role, state and box in turn), until a layout is added or a scroll offset changes.
    int targetsBlock = -1;
    QList<MarkdownDocument::Target> blockTargets;

    // Where the layout of block `b` is in `laid`, or would go.
    size_t slotOf(int b) const
    {
        return size_t(std::lower_bound(laid.begin(), laid.end(), b,
                                       [](const auto &entry, int index) { return entry.first < index; }) -
                      laid.begin());
    }
    bool holds(size_t slot, int b) const { return slot < laid.size() && laid[slot].first == b; }

    // The layout of block `b`, or null while it has none.
    const BlockLayout *block(int b) const
    {
        const size_t slot = slotOf(b);
        return holds(slot, b) ? laid[slot].second.get() : nullptr;
    }
    const BlockLayout &laidOut(int b) const { return *block(b); }
    void add(int b, std::shared_ptr<const BlockLayout> layout)
    {
        laid.insert(laid.begin() + std::ptrdiff_t(slotOf(b)), {b, std::move(layout)});
        targets.reset();
        targetsBlock = -1;
    }
    // The layout of block `b` as held, or null while it has none.
    std::shared_ptr<const BlockLayout> *held(int b)
    {
        const size_t slot = slotOf(b);
        return holds(slot, b) ? &laid[slot].second : nullptr;
    }
    // Forgets the layouts of the blocks from `b` on.
    void dropFrom(int b)
    {
        laid.erase(laid.begin() + std::ptrdiff_t(slotOf(b)), laid.end());
        targets.reset();
        targetStarts.clear();
        targetsBlock = -1;
    }
};

} // namespace

struct MarkdownDocument::Data
{
    QString markdown;
    MarkdownBlocks blocks;
    Style style;
    QHash<int, qreal> offsets;
    QSet<int> copied;
    // A preformatted document shown shortened: the whole text its copy button copies.
    std::optional<QString> whole;
    // The texts setMarkdown takes: a message growing at its end is parsed from near its end, and
    // painted again with most of its lines as they were (which may be drawn from pictures).
    MarkdownStream stream;
    bool growing = false;
    // The paragraph that the last new text made longer: its shown text before, and its layouts
    // before at the widths laid out, whose lines laying it out again keeps.
    struct Grown
    {
        int block = -1;
        std::unique_ptr<InlineText> text;
        std::vector<std::shared_ptr<const BlockLayout>> layouts;
        std::vector<qreal> widths;
    };
    Grown grown;

    mutable std::vector<Piece> pieces;
    mutable std::vector<MarkdownBlockLayout::Extent> extents; // per block, measured when first estimated
    std::vector<int> firstPiece; // per block: index of its first piece (or of the next one)
    mutable std::vector<std::unique_ptr<Layout>> layouts; // most recently used first
    mutable quint64 made = 0;
    mutable quint64 regrew = 0;
    mutable std::optional<bool> hasTargets; // until the blocks change

    // Replaces the blocks from `keep` on; layouts, offsets and marks of the others stay.
    void setBlocks(MarkdownBlocks newBlocks, qsizetype keep);
    QString source(const Piece &piece) const;
    QStringView sourceView(const Piece &piece) const;
    const InlineText &pieceText(int index) const;
    MarkdownBlockLayout::Metrics metrics() const
    {
        return {style.bodySize, style.lineSpacing, style.palette};
    }
    bool lazy() const { return markdown.size() > eagerCharacters; }

    Layout &layout(qreal width) const;
    void estimate(Layout &layout, qsizetype from) const;
    // Block `b`'s estimated height at `width` with the gap below it; the extents of every block
    // must be measured (measureExtents).
    qreal estimatedHeight(qsizetype b, const MarkdownBlockLayout::Metrics &m, qreal width) const
    {
        return MarkdownBlockLayout::estimate(blocks[b], extents[size_t(b)], m, width) +
               MarkdownBlockLayout::gapBelow(blocks[b].kind());
    }
    void measureExtents() const
    {
        for (qsizetype b = qsizetype(extents.size()); b < blocks.size(); ++b)
            extents.push_back(MarkdownBlockLayout::extent(blocks[b]));
    }
    const BlockLayout &ensure(Layout &layout, int index) const;
    // The pieces' shown texts, as the block layouts ask for them.
    MarkdownBlockLayout::PieceText pieceTexts() const
    {
        return [this](int piece) -> const InlineText & { return pieceText(piece); };
    }
    // Block `index` laid out whole at `width`.
    std::shared_ptr<const BlockLayout> layOut(int index, qreal width) const
    {
        return MarkdownBlockLayout::layout(blocks[index], firstPiece[size_t(index)], pieceTexts(), metrics(),
                                           width);
    }
    // Block `index` laid out from its layout before it grew at `width`, when it has one.
    std::shared_ptr<const BlockLayout> regrown(int index, qreal width) const;
    void ensureAll(Layout &layout) const;
    // Lays out every block that meets [top, bottom] once the blocks above are laid out or
    // estimated; returns the blocks in that span, [first, last).
    std::pair<int, int> ensureSpan(Layout &layout, qreal top, qreal bottom) const;
    int blockAt(const Layout &layout, qreal y) const;
    // The links that start in a piece, read from its text without laying it out.
    int linksIn(int piece) const;
    // Appends the targets of block `b`, laid out, in reading order.
    void appendTargets(Layout &layout, int b, QList<MarkdownDocument::Target> &result) const;
    // Layout::targetStarts, found when first asked for.
    const std::vector<int> &targetStarts(Layout &layout) const;

    qreal offset(const BlockLayout &block) const;
    // Where a point of the block's own coordinates lands in its content (undoing the sideways scroll).
    QPointF toContent(const BlockLayout &block, const QPointF &point) const;
    // The text under a document point, with its block's index and the point in block coordinates.
    const PlacedText *textAt(Layout &layout, const QPointF &point, int *index, QPointF *local) const;
};

void MarkdownDocument::Data::setBlocks(MarkdownBlocks newBlocks, qsizetype keep)
{
    keep = qMin(keep, qMin(blocks.size(), newBlocks.size()));
    blocks = std::move(newBlocks);
    const int keptPieces = keep < qsizetype(firstPiece.size()) ? firstPiece[keep] : int(pieces.size());
    pieces.resize(size_t(keptPieces));
    firstPiece.resize(size_t(keep));
    // Sized once: a long file has hundreds of thousands of pieces.
    size_t more = 0;
    for (qsizetype b = keep; b < blocks.size(); ++b) {
        if (blocks[b].kind() == MarkdownBlock::Kind::Table)
            for (int r = 0; r < blocks[b].rowCount(); ++r)
                more += size_t(blocks[b].cellCount(r));
        else if (blocks[b].kind() != MarkdownBlock::Kind::Rule)
            ++more;
    }
    pieces.reserve(pieces.size() + more);
    firstPiece.reserve(size_t(blocks.size()) + 1);
    for (qsizetype b = keep; b < blocks.size(); ++b) {
        const MarkdownBlock &block = blocks[b];
        firstPiece.push_back(int(pieces.size()));
        switch (block.kind()) {
        case MarkdownBlock::Kind::Table:
            for (int r = 0; r < block.rowCount(); ++r)
                for (int c = 0; c < block.cellCount(r); ++c)
                    pieces.push_back(Piece{int(b), int(r), int(c), nullptr});
            break;
        case MarkdownBlock::Kind::Rule:
            break;
        default:
            pieces.push_back(Piece{int(b), -1, -1, nullptr});
        }
    }
    firstPiece.push_back(int(pieces.size()));
    hasTargets.reset();
    extents.resize(size_t(qMin<qsizetype>(keep, qsizetype(extents.size()))));
    for (auto it = offsets.begin(); it != offsets.end();)
        it = it.key() >= keep ? offsets.erase(it) : std::next(it);
    for (auto it = copied.begin(); it != copied.end();)
        it = *it >= keep ? copied.erase(it) : std::next(it);
    for (const auto &layout : layouts) {
        layout->dropFrom(int(keep));
        estimate(*layout, keep);
    }
}

QString MarkdownDocument::Data::source(const Piece &piece) const
{
    const MarkdownBlock &block = blocks[piece.block];
    return piece.row >= 0 ? block.cell(piece.row, piece.column) : block.text();
}

QStringView MarkdownDocument::Data::sourceView(const Piece &piece) const
{
    const MarkdownBlock &block = blocks[piece.block];
    return piece.row >= 0 ? block.cellView(piece.row, piece.column) : block.textView();
}

const InlineText &MarkdownDocument::Data::pieceText(int index) const
{
    Piece &piece = pieces[size_t(index)];
    if (!piece.text) {
        // Code is shown verbatim; everything else is inline markdown.
        const MarkdownBlock &block = blocks[piece.block];
        piece.text = std::make_unique<InlineText>(block.kind() == MarkdownBlock::Kind::Code
                                                      ? InlineText{block.text(), {}, {}}
                                                      : MarkdownParser::inlineText(source(piece)));
    }
    return *piece.text;
}

Layout &MarkdownDocument::Data::layout(qreal width) const
{
    auto found =
        std::find_if(layouts.begin(), layouts.end(), [width](const auto &l) { return l->width == width; });
    if (found != layouts.end()) {
        std::rotate(layouts.begin(), found, found + 1);
    } else {
        auto fresh = std::make_unique<Layout>();
        fresh->width = width;
        // Blocks not laid out are estimated when asked about: nothing at this width is made for
        // each block of a long file. A document laid out whole is never asked.
        fresh->index = GroupedHeights(
            [this, m = metrics(), width](qsizetype b) { return lazy() ? estimatedHeight(b, m, width) : 0; });
        estimate(*fresh, 0);
        layouts.insert(layouts.begin(), std::move(fresh));
        if (layouts.size() > size_t(cachedWidths))
            layouts.pop_back();
    }
    Layout &current = *layouts.front();
    if (!lazy())
        ensureAll(current);
    return current;
}

void MarkdownDocument::Data::estimate(Layout &layout, qsizetype from) const
{
    // A document laid out whole at its first use has nothing to guess: its estimates are 0.
    if (lazy())
        measureExtents();
    layout.index.reset(from, blocks.size());
}

const BlockLayout &MarkdownDocument::Data::ensure(Layout &layout, int index) const
{
    if (const BlockLayout *laidOut = layout.block(index))
        return *laidOut;
    const MarkdownBlock &block = blocks[index];
    std::shared_ptr<const BlockLayout> slot;
    if (index == grown.block && (slot = regrown(index, layout.width)))
        ++regrew;
    if (!slot)
        slot = layOut(index, layout.width);
    ++made;
    const qreal height = slot->rect.height() + MarkdownBlockLayout::gapBelow(block.kind());
    layout.index.setHeight(index, height);
    const BlockLayout &result = *slot;
    layout.add(index, std::move(slot));
    return result;
}

namespace {

// Whether the first `count` characters of two texts are styled alike, as far as laying them out
// goes: the same styles, inside a link or not.
bool styledAlike(const InlineText &a, const InlineText &b, qsizetype count)
{
    const auto runsOf = [](const InlineText &text) {
        return text.runs.isEmpty() ? QList<InlineRun>{InlineRun{0, text.text.size(), {}, -1}} : text.runs;
    };
    const QList<InlineRun> first = runsOf(a);
    const QList<InlineRun> second = runsOf(b);
    qsizetype i = 0;
    qsizetype j = 0;
    for (qsizetype at = 0; at < count;) {
        while (i < first.size() && first[i].start + first[i].length <= at)
            ++i;
        while (j < second.size() && second[j].start + second[j].length <= at)
            ++j;
        if (i == first.size() || j == second.size() || first[i].styles != second[j].styles ||
            (first[i].link >= 0) != (second[j].link >= 0))
            return false;
        at = qMin(first[i].start + first[i].length, second[j].start + second[j].length);
    }
    return true;
}

} // namespace

std::shared_ptr<const BlockLayout> MarkdownDocument::Data::regrown(int index, qreal width) const
{
    const auto found = std::find(grown.widths.begin(), grown.widths.end(), width);
    if (found == grown.widths.end() || !grown.text)
        return nullptr;
    const size_t at = size_t(found - grown.widths.begin());
    const std::shared_ptr<const BlockLayout> before = grown.layouts[at];
    const int piece = firstPiece[size_t(index)];
    const InlineText &now = pieceText(piece);
    const InlineText &then = *grown.text;
    if (!now.text.startsWith(then.text) || !styledAlike(then, now, then.text.size()))
        return nullptr;
    return MarkdownBlockLayout::grown(*before, then.text.size(), blocks[index], piece, pieceTexts(),
                                      metrics(), width);
}

void MarkdownDocument::Data::ensureAll(Layout &layout) const
{
    for (int b = 0; b < int(blocks.size()); ++b)
        ensure(layout, b);
}

int MarkdownDocument::Data::blockAt(const Layout &layout, qreal y) const
{
    return int(layout.index.itemAt(y));
}

std::pair<int, int> MarkdownDocument::Data::ensureSpan(Layout &layout, qreal top, qreal bottom) const
{
    for (;;) {
        const int count = int(layout.index.count());
        const int first = blockAt(layout, top);
        int last = first;
        bool grew = false;
        for (; last < count && layout.index.top(last) <= bottom; ++last) {
            if (!layout.block(last)) {
                ensure(layout, last);
                grew = true;
            }
        }
        if (!grew)
            return {first, last};
    }
}

qreal MarkdownDocument::Data::offset(const BlockLayout &block) const
{
    if (!block.scrolls())
        return 0;
    return qBound<qreal>(0, offsets.value(block.block), block.contentWidth - block.viewport.width());
}

QPointF MarkdownDocument::Data::toContent(const BlockLayout &block, const QPointF &point) const
{
    if (block.scrolls() && block.viewport.contains(point))
        return point + QPointF(offset(block), 0);
    return point;
}

const PlacedText *MarkdownDocument::Data::textAt(Layout &layout, const QPointF &point, int *index,
                                                 QPointF *local) const
{
    const auto [first, last] = ensureSpan(layout, point.y(), point.y());
    for (int b = first; b < last; ++b) {
        const BlockLayout &block = layout.laidOut(b);
        const QPointF inBlock = point - QPointF(0, layout.index.top(b));
        if (inBlock.y() < block.rect.top() || inBlock.y() >= block.rect.bottom())
            continue;
        const QPointF content = toContent(block, inBlock);
        for (const PlacedText &text : block.texts) {
            if (text.rect.contains(content)) {
                *index = b;
                *local = content - text.position;
                return &text;
            }
        }
    }
    return nullptr;
}

MarkdownDocument::Style MarkdownDocument::Style::from(const TypographyPreferences &typography,
                                                      const QPalette &palette)
{
    return Style{typography.bodySize(), typography.lineSpacing(), palette};
}

bool MarkdownDocument::Style::operator==(const Style &other) const
{
    return bodySize == other.bodySize && lineSpacing == other.lineSpacing && palette == other.palette;
}

MarkdownDocument::MarkdownDocument() : d(std::make_unique<Data>()) {}

MarkdownDocument::MarkdownDocument(const QString &markdown, const Style &style)
    : MarkdownDocument(markdown, MarkdownParser::blocks(markdown), style)
{
}

MarkdownDocument::MarkdownDocument(const QString &markdown, MarkdownBlocks blocks, const Style &style)
    : MarkdownDocument()
{
    d->markdown = markdown;
    d->style = style;
    d->setBlocks(std::move(blocks), 0);
}

MarkdownDocument MarkdownDocument::code(const QString &text, const QString &language, const Style &style,
                                        const std::optional<QString> &whole)
{
    MarkdownDocument document(text, MarkdownBlocks::code(text, language), style);
    document.d->whole = whole;
    return document;
}

MarkdownDocument::MarkdownDocument(MarkdownDocument &&other) noexcept = default;
MarkdownDocument &MarkdownDocument::operator=(MarkdownDocument &&other) noexcept = default;
MarkdownDocument::~MarkdownDocument() = default;

const QString &MarkdownDocument::markdown() const
{
    return d->markdown;
}

int MarkdownDocument::setMarkdown(const QString &markdown)
{
    if (markdown == d->markdown)
        return int(d->blocks.size());
    // Each version of a text that is replaced (a message as it streams) is asked for once: it is
    // parsed without the shared cache, where it would only push out the blocks of other messages,
    // and what it kept from the version before is not parsed again.
    MarkdownBlocks blocks = d->stream.parse(markdown);
    d->growing = true;
    qsizetype same = 0;
    const qsizetype common = qMin(blocks.size(), d->blocks.size());
    while (same < common && blocks[same] == d->blocks[same])
        ++same;
    // A paragraph that grew keeps what it was laid out as, for the lines its new end leaves alone.
    d->grown = {};
    if (same < common && blocks[same].kind() == MarkdownBlock::Kind::Paragraph &&
        d->blocks[same].kind() == MarkdownBlock::Kind::Paragraph && same < qsizetype(d->firstPiece.size())) {
        const size_t piece = size_t(d->firstPiece[size_t(same)]);
        if (piece < d->pieces.size() && d->pieces[piece].text) {
            for (const auto &layout : d->layouts) {
                if (const auto *before = layout->held(int(same))) {
                    d->grown.layouts.push_back(*before);
                    d->grown.widths.push_back(layout->width);
                }
            }
            if (!d->grown.layouts.empty()) {
                d->grown.block = int(same);
                d->grown.text = std::move(d->pieces[piece].text);
            }
        }
    }
    d->markdown = markdown;
    d->setBlocks(std::move(blocks), same);
    // The blocks that changed are the ones being watched as they grow: laid out now at the width
    // in use, the document's height is exact at once. Left estimated, the next paint would lay
    // them out and change the height again, moving what follows a second time.
    if (d->lazy() && !d->layouts.empty()) {
        qsizetype changed = 0;
        for (qsizetype b = same; b < d->blocks.size() && changed <= eagerCharacters; ++b)
            changed += characters(d->blocks[b]);
        if (changed <= eagerCharacters)
            for (int b = int(same); b < int(d->blocks.size()); ++b)
                d->ensure(*d->layouts.front(), b);
    }
    return int(same);
}

quint64 MarkdownDocument::blockLayoutsMade() const
{
    return d->made;
}

quint64 MarkdownDocument::grownLayoutsMade() const
{
    return d->regrew;
}

const MarkdownBlocks &MarkdownDocument::blocks() const
{
    return d->blocks;
}

const MarkdownDocument::Style &MarkdownDocument::style() const
{
    return d->style;
}

void MarkdownDocument::setStyle(const Style &style)
{
    if (d->style == style)
        return;
    d->style = style;
    d->layouts.clear();
    d->grown = {};
}

qreal MarkdownDocument::heightForWidth(qreal width) const
{
    return d->layout(width).index.total();
}

QRectF MarkdownDocument::blockRect(int block, qreal width) const
{
    Layout &layout = d->layout(width);
    if (block < 0 || block >= layout.index.count())
        return {};
    const BlockLayout &placed = d->ensure(layout, block);
    return placed.rect.translated(0, layout.index.top(block));
}

qreal MarkdownDocument::estimatedHeight(qreal width) const
{
    const MarkdownBlockLayout::Metrics metrics = d->metrics();
    d->measureExtents();
    qreal height = 0;
    for (qsizetype b = 0; b < d->blocks.size(); ++b)
        height += d->estimatedHeight(b, metrics, width);
    return height;
}

void MarkdownDocument::measureBlocks() const
{
    d->measureExtents();
}

qreal MarkdownDocument::blockTop(int block, qreal width) const
{
    const Layout &layout = d->layout(width);
    if (block < 0 || block >= layout.index.count())
        return block < 0 ? 0 : layout.index.total();
    return layout.index.top(block);
}

void MarkdownDocument::paint(QPainter *painter, const QPointF &origin, qreal width,
                             const QRectF &exposed) const
{
    paint(painter, origin, width, exposed, Position{}, Position{});
}

void MarkdownDocument::paint(QPainter *painter, const QPointF &origin, qreal width, const QRectF &exposed,
                             Position selectionFrom, Position selectionTo, bool keepLines) const
{
    Layout &layout = d->layout(width);
    if (selectionTo < selectionFrom)
        std::swap(selectionFrom, selectionTo);
    MarkdownBlockPainter::Selection selection;
    if (!selectionFrom.isNull() && selectionFrom != selectionTo)
        selection = {selectionFrom.piece, selectionFrom.offset, selectionTo.piece, selectionTo.offset};

    const auto [first, last] = d->ensureSpan(layout, exposed.top(), exposed.bottom());
    // A paragraph that grew is held by several layouts; one with a selection in it is laid out
    // whole first (to the same lines), so that its selection is drawn as one.
    for (int b = first; selection.fromPiece >= 0 && b < last; ++b) {
        std::shared_ptr<const BlockLayout> *slot = layout.held(b);
        if (!slot || (*slot)->texts.empty() || (*slot)->texts.front().ends())
            continue;
        const int piece = (*slot)->texts.front().piece;
        if (piece >= selection.fromPiece && piece <= selection.toPiece) {
            *slot = d->layOut(b, width);
            layout.targets.reset();
        }
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    for (int b = first; b < last; ++b) {
        const BlockLayout &block = layout.laidOut(b);
        const qreal top = layout.index.top(b);
        if (top + block.rect.bottom() < exposed.top() || top + block.rect.top() > exposed.bottom())
            continue;
        MarkdownBlockPainter::paint(painter, block, origin + QPointF(0, top), d->offset(block),
                                    d->copied.contains(block.block), d->style.palette, selection,
                                    exposed.translated(origin), keepLines && d->growing);
    }
    painter->restore();
}

std::optional<QString> MarkdownDocument::linkAt(const QPointF &point, qreal width) const
{
    Layout &layout = d->layout(width);
    int index = -1;
    QPointF local;
    const PlacedText *text = d->textAt(layout, point, &index, &local);
    if (!text || text->piece < 0)
        return std::nullopt;
    for (int i = 0; i < text->lines; ++i) {
        const QTextLine line = text->layout->lineAt(i);
        if (local.y() < line.y() || local.y() >= line.y() + line.height())
            continue;
        if (local.x() < line.x() || local.x() > line.x() + line.naturalTextWidth())
            return std::nullopt;
        const qsizetype at = text->start + line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        const InlineText &inlineText = d->pieceText(text->piece);
        for (const InlineRun &run : inlineText.runs) {
            if (at >= run.start && at < run.start + run.length) {
                if (run.link < 0)
                    return std::nullopt;
                return MarkdownParser::openTarget(inlineText.links[run.link].target);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

QList<MarkdownDocument::CodeArea> MarkdownDocument::codeAreas(qreal width) const
{
    Layout &layout = d->layout(width);
    for (int b = 0; b < int(d->blocks.size()); ++b)
        if (d->blocks[b].kind() == MarkdownBlock::Kind::Code)
            d->ensure(layout, b);
    QList<CodeArea> areas;
    for (int b = 0; b < int(d->blocks.size()); ++b) {
        const MarkdownBlock &source = d->blocks[b];
        if (source.kind() != MarkdownBlock::Kind::Code)
            continue;
        const BlockLayout &block = layout.laidOut(b);
        const qreal top = layout.index.top(b);
        const bool copied = d->copied.contains(b);
        areas.append(CodeArea{b, block.rect.translated(0, top), block.copyButton.translated(0, top),
                              d->whole.value_or(source.text()), source.info(), copied,
                              MarkdownBlockLayout::codeHeader(source),
                              MarkdownBlockLayout::copyButtonLabel(copied)});
    }
    return areas;
}

int MarkdownDocument::copyButtonAt(const QPointF &point, qreal width) const
{
    Layout &layout = d->layout(width);
    const auto [first, last] = d->ensureSpan(layout, point.y(), point.y());
    for (int b = first; b < last; ++b) {
        if (d->blocks[b].kind() != MarkdownBlock::Kind::Code)
            continue;
        const BlockLayout &block = layout.laidOut(b);
        const qreal top = layout.index.top(b);
        if (block.rect.translated(0, top).contains(point))
            return block.copyButton.translated(0, top).contains(point) ? b : -1;
    }
    return -1;
}

void MarkdownDocument::copyCode(int block)
{
    if (block < 0 || block >= d->blocks.size() || d->blocks[block].kind() != MarkdownBlock::Kind::Code)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(d->whole.value_or(d->blocks[block].text()));
    d->copied.insert(block);
}

bool MarkdownDocument::copied(int block) const
{
    return d->copied.contains(block);
}

bool MarkdownDocument::hasTargets() const
{
    if (d->hasTargets)
        return *d->hasTargets;
    d->hasTargets = [this] {
        for (const MarkdownBlock &block : d->blocks)
            if (block.kind() == MarkdownBlock::Kind::Code)
                return true;
        // Only a text with a link's or an autolink's punctuation can hold one.
        for (int p = 0; p < int(d->pieces.size()); ++p) {
            const QStringView source = d->sourceView(d->pieces[size_t(p)]);
            if ((source.contains(u"](") || source.contains(u'<')) && !d->pieceText(p).links.isEmpty())
                return true;
        }
        return false;
    }();
    return *d->hasTargets;
}

int MarkdownDocument::Data::linksIn(int piece) const
{
    // Only a text with a link's or an autolink's punctuation can hold one.
    const QStringView source = sourceView(pieces[size_t(piece)]);
    if (!source.contains(u"](") && !source.contains(u'<'))
        return 0;
    int count = 0;
    int previousLink = -1;
    for (const InlineRun &run : pieceText(piece).runs) {
        if (run.link >= 0 && run.link != previousLink)
            ++count;
        previousLink = run.link;
    }
    return count;
}

void MarkdownDocument::Data::appendTargets(Layout &layout, int b, QList<Target> &result) const
{
    const BlockLayout &block = ensure(layout, b);
    const QPointF top(0, layout.index.top(b));
    if (block.kind == MarkdownBlock::Kind::Code)
        result.append(Target{Target::Kind::Copy, block.block, block.copyButton.translated(top), {}, {}});
    const qreal shift = offset(block);
    for (const PlacedText &text : block.texts) {
        if (text.piece < 0)
            continue;
        const InlineText &inlineText = pieceText(text.piece);
        int previousLink = -1;
        for (const InlineRun &run : inlineText.runs) {
            // A link made of several runs (styled parts) is one target, at its first run.
            if (run.link < 0 || run.link == previousLink) {
                previousLink = run.link;
                continue;
            }
            previousLink = run.link;
            // A paragraph held by several layouts: the one showing where the link starts.
            if (run.start < text.start || run.start >= text.end())
                continue;
            qsizetype end = run.start;
            for (const InlineRun &part : inlineText.runs)
                if (part.link == run.link && part.start >= run.start)
                    end = qMax(end, part.start + part.length);
            QRectF rect(text.position, QSizeF());
            const QTextLine line = text.layout->lineForTextPosition(int(run.start - text.start));
            if (line.isValid()) {
                const qreal from = line.cursorToX(int(run.start - text.start));
                const bool sameLine = end - text.start <= line.textStart() + line.textLength();
                const qreal to =
                    sameLine ? line.cursorToX(int(end - text.start)) : line.x() + line.naturalTextWidth();
                // Right to left, the link's end is drawn left of its start.
                rect =
                    QRectF(text.position + QPointF(from - shift, line.y()), QSizeF(to - from, line.height()))
                        .normalized();
            }
            // Only a sideways scroll hides a link: every other link is counted from the text alone.
            if (block.scrolls()) {
                rect = rect.intersected(block.viewport);
                if (rect.isEmpty())
                    continue;
            }
            result.append(Target{Target::Kind::Link, block.block, rect.translated(top),
                                 MarkdownParser::openTarget(inlineText.links[run.link].target),
                                 inlineText.text.mid(run.start, end - run.start)});
        }
    }
}

const std::vector<int> &MarkdownDocument::Data::targetStarts(Layout &layout) const
{
    std::vector<int> &starts = layout.targetStarts;
    if (!starts.empty())
        return starts;
    starts.reserve(size_t(blocks.size()) + 1);
    int count = 0;
    QList<Target> scratch;
    for (int b = 0; b < int(blocks.size()); ++b) {
        starts.push_back(count);
        const MarkdownBlock &block = blocks[b];
        if (block.kind() == MarkdownBlock::Kind::Code) {
            ++count; // its copy button; code holds no links
        } else if (block.kind() == MarkdownBlock::Kind::Table) {
            int links = 0;
            for (int p = firstPiece[size_t(b)]; p < firstPiece[size_t(b) + 1]; ++p)
                links += linksIn(p);
            if (links > 0) {
                // A table wider than the column shows only the links in its viewport.
                scratch.clear();
                appendTargets(layout, b, scratch);
                links = int(scratch.size());
            }
            count += links;
        } else {
            for (int p = firstPiece[size_t(b)]; p < firstPiece[size_t(b) + 1]; ++p)
                count += linksIn(p);
        }
    }
    starts.push_back(count);
    return starts;
}

QList<MarkdownDocument::Target> MarkdownDocument::targets(qreal width) const
{
    const auto kept = std::find_if(d->layouts.begin(), d->layouts.end(),
                                   [width](const auto &l) { return l->width == width && l->targets; });
    if (kept != d->layouts.end()) {
        std::rotate(d->layouts.begin(), kept, kept + 1);
        return *d->layouts.front()->targets;
    }
    Layout &layout = d->layout(width);
    d->ensureAll(layout);
    QList<Target> result;
    for (int b = 0; b < layout.index.count(); ++b)
        d->appendTargets(layout, b, result);
    layout.targets = result;
    return result;
}

int MarkdownDocument::targetCount(qreal width) const
{
    if (!hasTargets())
        return 0;
    return d->targetStarts(d->layout(width)).back();
}

std::optional<MarkdownDocument::Target> MarkdownDocument::target(qreal width, int index) const
{
    if (index < 0 || !hasTargets())
        return std::nullopt;
    Layout &layout = d->layout(width);
    if (layout.targets)
        return index < layout.targets->size() ? std::optional(layout.targets->at(index)) : std::nullopt;
    const std::vector<int> &starts = d->targetStarts(layout);
    if (index >= starts.back())
        return std::nullopt;
    // Every block laid out: the whole list costs no more layout, and is kept.
    if (layout.laid.size() == size_t(d->blocks.size())) {
        const QList<Target> all = targets(width);
        return index < all.size() ? std::optional(all[index]) : std::nullopt;
    }
    const int b = int(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
    if (layout.targetsBlock != b) {
        QList<Target> found;
        d->appendTargets(layout, b, found);
        layout.blockTargets = std::move(found);
        layout.targetsBlock = b;
    }
    const int at = index - starts[size_t(b)];
    return at < layout.blockTargets.size() ? std::optional(layout.blockTargets[at]) : std::nullopt;
}

MarkdownDocument::TargetRange MarkdownDocument::targetsIn(qreal width, qreal top, qreal bottom) const
{
    if (!hasTargets())
        return {};
    Layout &layout = d->layout(width);
    const std::vector<int> &starts = d->targetStarts(layout);
    const auto [first, last] = d->ensureSpan(layout, top, bottom);
    TargetRange range;
    range.first = starts[size_t(first)];
    for (int b = first; b < last; ++b)
        if (starts[size_t(b) + 1] > starts[size_t(b)])
            d->appendTargets(layout, b, range.targets);
    return range;
}

int MarkdownDocument::firstTargetFrom(qreal width, qreal y) const
{
    if (!hasTargets())
        return -1;
    Layout &layout = d->layout(width);
    const std::vector<int> &starts = d->targetStarts(layout);
    QList<Target> found;
    for (int b = d->blockAt(layout, y); b < int(layout.index.count()); ++b) {
        if (starts[size_t(b) + 1] == starts[size_t(b)])
            continue;
        found.clear();
        d->appendTargets(layout, b, found);
        for (int i = 0; i < found.size(); ++i)
            if (found[i].rect.bottom() >= y)
                return starts[size_t(b)] + i;
    }
    return -1;
}

int MarkdownDocument::firstTargetOf(qreal width, int block) const
{
    if (block < 0 || block >= d->blocks.size() || !hasTargets())
        return -1;
    const std::vector<int> &starts = d->targetStarts(d->layout(width));
    return starts[size_t(block) + 1] > starts[size_t(block)] ? starts[size_t(block)] : -1;
}

QList<MarkdownDocument::Scroller> MarkdownDocument::scrollers(qreal width) const
{
    const Layout &layout = d->layout(width);
    QList<Scroller> result;
    for (const auto &[b, block] : layout.laid) {
        if (!block->scrolls())
            continue;
        const QPointF top(0, layout.index.top(b));
        result.append(Scroller{block->block, block->viewport.translated(top),
                               block->scrollBar.translated(top), block->contentWidth, d->offset(*block)});
    }
    return result;
}

void MarkdownDocument::setScrollOffset(int block, qreal offset)
{
    offset = qMax<qreal>(0, offset);
    if (d->offsets.value(block) == offset)
        return;
    d->offsets.insert(block, offset);
    // The links of a scrolled block moved, and a table's may have come into view or gone.
    for (const auto &layout : d->layouts) {
        layout->targets.reset();
        layout->targetStarts.clear();
        layout->targetsBlock = -1;
    }
}

qreal MarkdownDocument::scrollOffset(int block) const
{
    return d->offsets.value(block);
}

MarkdownDocument::Position MarkdownDocument::positionAt(const QPointF &point, qreal width) const
{
    Layout &layout = d->layout(width);
    int first = 0;
    int last = int(layout.index.count());
    if (d->lazy()) {
        const auto span = d->ensureSpan(layout, point.y(), point.y());
        first = qMax(0, span.first - nearbyBlocks);
        last = qMin(last, span.second + nearbyBlocks);
        for (int b = first; b < last; ++b)
            d->ensure(layout, b);
    }
    const PlacedText *best = nullptr;
    QPointF bestPoint;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    for (int b = first; b < last; ++b) {
        const BlockLayout &block = layout.laidOut(b);
        const QPointF content = d->toContent(block, point - QPointF(0, layout.index.top(b)));
        for (const PlacedText &text : block.texts) {
            if (text.piece < 0)
                continue;
            // Distance to the text's box; a vertical miss counts more than a sideways one, so a
            // drag beside a line selects along that line.
            const qreal dx =
                qMax<qreal>(0, qMax(text.rect.left() - content.x(), content.x() - text.rect.right()));
            const qreal dy =
                qMax<qreal>(0, qMax(text.rect.top() - content.y(), content.y() - text.rect.bottom()));
            const qreal distance = dy * 1000 + dx;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = &text;
                bestPoint = content;
            }
        }
    }
    if (!best)
        return {};
    const QPointF local = bestPoint - best->position;
    const QTextLayout &textLayout = *best->layout;
    // Above the piece's first line or below its last: its start or end. A paragraph held by
    // several layouts (grown) has them in its first and last.
    if (best->lines == 0 || (best->start == 0 && bestPoint.y() < best->rect.top()))
        return Position{best->piece, best->start};
    if (best->ends() && bestPoint.y() >= best->rect.bottom())
        return Position{best->piece, best->end()};
    int lineIndex = best->lines - 1;
    for (int i = 0; i < best->lines; ++i) {
        const QTextLine line = textLayout.lineAt(i);
        if (local.y() < line.y() + line.height() + d->style.lineSpacing / 2) {
            lineIndex = i;
            break;
        }
    }
    const QTextLine line = textLayout.lineAt(lineIndex);
    return Position{best->piece, best->start + line.xToCursor(local.x(), QTextLine::CursorBetweenCharacters)};
}

std::pair<MarkdownDocument::Position, MarkdownDocument::Position>
MarkdownDocument::wordAt(Position position) const
{
    if (position.piece < 0 || position.piece >= int(d->pieces.size()))
        return {position, position};
    const QString &text = d->pieceText(position.piece).text;
    const qsizetype at = qBound<qsizetype>(0, position.offset, text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at);
    qsizetype start = finder.isAtBoundary() && at < text.size() ? at : finder.toPreviousBoundary();
    finder.setPosition(at);
    qsizetype end = finder.toNextBoundary();
    if (start < 0)
        start = 0;
    if (end < 0)
        end = text.size();
    return {Position{position.piece, start}, Position{position.piece, end}};
}

MarkdownDocument::Position MarkdownDocument::start() const
{
    return d->pieces.empty() ? Position{} : Position{0, 0};
}

MarkdownDocument::Position MarkdownDocument::end() const
{
    if (d->pieces.empty())
        return {};
    const int last = int(d->pieces.size()) - 1;
    return Position{last, d->pieceText(last).text.size()};
}

MarkdownDocument::Position MarkdownDocument::moved(Position from, int characters) const
{
    if (d->pieces.empty())
        return {};
    const int count = int(d->pieces.size());
    int piece = from.isNull() ? 0 : qBound(0, from.piece, count - 1);
    qsizetype offset = qBound<qsizetype>(0, from.offset, d->pieceText(piece).text.size());
    for (; characters != 0; characters += characters > 0 ? -1 : 1) {
        const QString &text = d->pieceText(piece).text;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        finder.setPosition(offset);
        if (characters > 0 && offset < text.size()) {
            offset = finder.toNextBoundary();
        } else if (characters < 0 && offset > 0) {
            offset = finder.toPreviousBoundary();
        } else if (characters > 0 && piece + 1 < count) {
            ++piece;
            offset = 0;
        } else if (characters < 0 && piece > 0) {
            --piece;
            offset = d->pieceText(piece).text.size();
        } else {
            break;
        }
        if (offset < 0)
            offset = characters > 0 ? text.size() : 0;
    }
    return Position{piece, offset};
}

QString MarkdownDocument::selectedText(Position from, Position to) const
{
    if (to < from)
        std::swap(from, to);
    if (from.isNull() || from == to)
        return {};
    QString result;
    for (int p = from.piece; p <= to.piece && p < int(d->pieces.size()); ++p) {
        const Piece &piece = d->pieces[size_t(p)];
        if (p > from.piece) {
            const Piece &previous = d->pieces[size_t(p - 1)];
            const bool sameRow = piece.row >= 0 && previous.block == piece.block && previous.row == piece.row;
            result.append(sameRow ? u'\t' : u'\n');
        }
        const QString &text = d->pieceText(p).text;
        const qsizetype start = p == from.piece ? qBound<qsizetype>(0, from.offset, text.size()) : 0;
        const qsizetype end = p == to.piece ? qBound<qsizetype>(0, to.offset, text.size()) : text.size();
        if (end > start)
            result.append(QStringView(text).mid(start, end - start));
    }
    return result;
}

qsizetype MarkdownDocument::textOffset(Position position) const
{
    if (position.isNull() || d->pieces.empty())
        return 0;
    const int last = int(d->pieces.size()) - 1;
    const int piece = qMin(position.piece, last);
    qsizetype offset = 0;
    for (int p = 0; p < piece; ++p)
        offset += d->pieceText(p).text.size() + 1;
    const qsizetype size = d->pieceText(piece).text.size();
    return offset + (position.piece > last ? size : qBound<qsizetype>(0, position.offset, size));
}

MarkdownDocument::Position MarkdownDocument::textPosition(qsizetype offset) const
{
    const int count = int(d->pieces.size());
    for (int p = 0; p < count; ++p) {
        const qsizetype size = d->pieceText(p).text.size();
        if (offset <= size || p == count - 1)
            return Position{p, qBound<qsizetype>(0, offset, size)};
        offset -= size + 1;
    }
    return {};
}
