#include "conversation/markdown/views/MarkdownDocument.h"

#include "conversation/markdown/MarkdownParser.h"
#include "conversation/typography/TypographyPreferences.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Layout sizes, in points.
constexpr qreal blockGap = 16;   // under every block but a list item
constexpr qreal listGap = 6;     // under a list item
constexpr qreal headingTop = 6;  // above a heading
constexpr qreal listLeading = 5; // before the marker column
constexpr qreal markerMinimum = 16;
constexpr qreal markerSpacing = 10;
constexpr qreal quoteBarWidth = 3;
constexpr qreal quoteSpacing = 12;
constexpr qreal cellPadding = 10;
constexpr qreal cellMaximum = 300;
constexpr qreal narrowCellMinimum = 70; // tables of one or two columns
constexpr qreal wideCellMinimum = 140;  // tables of three or more
constexpr qreal tableRadius = 8;
constexpr qreal cellBorder = 0.5;
constexpr qreal codeFontSize = 13;
constexpr qreal codeLabelSize = 11;
constexpr qreal codeHeaderHorizontal = 13;
constexpr qreal codeHeaderVertical = 9;
constexpr qreal codePadding = 13;
constexpr qreal codeRadius = 10;
constexpr qreal copyIconSize = 12;
constexpr qreal copyIconSpacing = 4;
constexpr qreal copyButtonSlack = 4; // the button reacts a little beyond its label
// Under content that scrolls sideways, room for the owner's scroll bar, so it hides no text.
constexpr qreal scrollBand = 10;
constexpr int cachedWidths = 3;

const QString codeFallbackLabel = QStringLiteral("代码");
const QString copyLabel = QStringLiteral("复制");
const QString copiedLabel = QStringLiteral("已复制");

QColor faded(QColor color, qreal alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

struct Piece
{
    int block = -1;
    int row = -1; // table cells only
    int column = -1;
    InlineText text;
};

struct PlacedText
{
    int piece = -1;   // -1: a label that takes no part in selection (list marker, code header)
    QPointF position; // content coordinates (before any sideways scroll)
    QRectF rect;      // the text's box at `position`
    std::unique_ptr<QTextLayout> layout;
    QColor color;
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
    qreal cellWidth = 0;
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

struct Layout
{
    qreal width = 0;
    qreal height = 0;
    std::vector<BlockLayout> blocks;
};

struct TextStyle
{
    QFont font;
    qreal lineSpacing = 0;
    bool wrap = true;
    QColor color;
};

// A text laid out in lines `lineSpacing` apart. Line breaks become line separators, which
// QTextLayout breaks at (it ignores "\n"); offsets stay those of the shown text.
std::unique_ptr<QTextLayout> layoutText(const InlineText &text, const TextStyle &style,
                                        const QPalette &palette, qreal width, QSizeF *size)
{
    QString shown = text.text;
    shown.replace(u'\n', QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(shown, style.font);
    QTextOption option;
    option.setWrapMode(style.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(QFontMetricsF(style.font).horizontalAdvance(QLatin1Char(' ')) * 4);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);

    QList<QTextLayout::FormatRange> formats;
    for (const InlineRun &run : text.runs) {
        if (run.styles == InlineRun::Plain && run.link < 0)
            continue;
        QTextCharFormat format;
        if (run.styles & InlineRun::Code) {
            format.setFont(Fonts::monospaced(codeFontSize), QTextCharFormat::FontPropertiesAll);
            format.setBackground(faded(Theme::primary(palette), 0.06));
        }
        if (run.styles & InlineRun::Strong)
            format.setFontWeight(QFont::Bold);
        if (run.styles & InlineRun::Emphasis)
            format.setFontItalic(true);
        if (run.styles & InlineRun::Strike)
            format.setFontStrikeOut(true);
        // Links read as links without relying on colour alone: the link colour and an underline.
        if (run.link >= 0) {
            format.setForeground(Theme::link(palette));
            format.setFontUnderline(true);
        }
        formats.append(QTextLayout::FormatRange{int(run.start), int(run.length), format});
    }
    layout->setFormats(formats);

    const qreal lineWidth = style.wrap ? qMax<qreal>(width, 1) : std::numeric_limits<int>::max() / 4.0;
    layout->beginLayout();
    qreal y = 0;
    qreal natural = 0;
    bool first = true;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        if (!first)
            y += style.lineSpacing;
        first = false;
        line.setPosition(QPointF(0, y));
        y += line.height();
        natural = qMax(natural, line.naturalTextWidth());
    }
    layout->endLayout();
    *size = QSizeF(natural, y);
    return layout;
}

PlacedText place(int piece, const InlineText &text, const TextStyle &style, const QPalette &palette,
                 qreal width, const QPointF &position)
{
    PlacedText placed;
    placed.piece = piece;
    placed.position = position;
    QSizeF size;
    placed.layout = layoutText(text, style, palette, width, &size);
    placed.rect = QRectF(position, size);
    placed.color = style.color;
    return placed;
}

InlineText plain(const QString &text)
{
    return InlineText{text, {}, {}};
}

qreal cellWidthFor(qreal width, int columns)
{
    const int c = qMax(1, columns);
    const qreal w = qMin(width / c - 2 * cellPadding, cellMaximum);
    return qMax(w, c <= 2 ? narrowCellMinimum : wideCellMinimum);
}

QString listMarker(const QString &marker)
{
    if (marker == u"-" || marker == u"*" || marker == u"+")
        return QStringLiteral("•");
    return marker;
}

QPixmap icon(const QString &symbol, qreal size, const QColor &color, qreal ratio)
{
    // Painting a transcript draws the same two symbols again and again: render each once.
    static QHash<QString, QPixmap> rendered;
    const QString key = symbol + u'/' + color.name(QColor::HexArgb) + u'/' + QString::number(ratio);
    auto found = rendered.constFind(key);
    if (found != rendered.constEnd())
        return *found;
    const int side = qCeil(size);
    QPixmap pixmap = Icons::pixmap(symbol, QSize(side, side), color, ratio);
    rendered.insert(key, pixmap);
    return pixmap;
}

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

    mutable bool piecesBuilt = false;
    mutable std::vector<Piece> pieces;
    mutable std::vector<int> firstPiece; // per block: index of its first piece (or of the next one)
    mutable std::vector<std::shared_ptr<Layout>> layouts; // most recently used first

    void buildPieces() const;
    const Layout &layout(qreal width) const;
    std::shared_ptr<Layout> makeLayout(qreal width) const;
    void layoutBlock(BlockLayout &out, const MarkdownBlock &block, qreal width, qreal top) const;
    qreal offset(const BlockLayout &block) const;
    // Where a document point lands in the block's content (undoing the sideways scroll).
    QPointF toContent(const BlockLayout &block, const QPointF &point) const;
    const PlacedText *textAt(const Layout &layout, const QPointF &point, const BlockLayout **owner) const;
};

void MarkdownDocument::Data::buildPieces() const
{
    if (piecesBuilt)
        return;
    piecesBuilt = true;
    firstPiece.assign(blocks.size() + 1, 0);
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        const MarkdownBlock &block = blocks[b];
        firstPiece[b] = int(pieces.size());
        switch (block.kind) {
        case MarkdownBlock::Kind::Code:
            pieces.push_back(Piece{int(b), -1, -1, plain(block.text)});
            break;
        case MarkdownBlock::Kind::Table:
            for (qsizetype r = 0; r < block.cells.size(); ++r)
                for (qsizetype c = 0; c < block.cells[r].size(); ++c)
                    pieces.push_back(
                        Piece{int(b), int(r), int(c), MarkdownParser::inlineText(block.cells[r][c])});
            break;
        case MarkdownBlock::Kind::Rule:
            break;
        default:
            pieces.push_back(Piece{int(b), -1, -1, MarkdownParser::inlineText(block.text)});
        }
    }
    firstPiece[blocks.size()] = int(pieces.size());
}

const Layout &MarkdownDocument::Data::layout(qreal width) const
{
    for (size_t i = 0; i < layouts.size(); ++i) {
        if (layouts[i]->width == width) {
            if (i > 0)
                std::rotate(layouts.begin(), layouts.begin() + i, layouts.begin() + i + 1);
            return *layouts.front();
        }
    }
    buildPieces();
    layouts.insert(layouts.begin(), makeLayout(width));
    if (layouts.size() > size_t(cachedWidths))
        layouts.pop_back();
    return *layouts.front();
}

std::shared_ptr<Layout> MarkdownDocument::Data::makeLayout(qreal width) const
{
    auto layout = std::make_shared<Layout>();
    layout->width = width;
    qreal y = 0;
    layout->blocks.reserve(blocks.size());
    for (const MarkdownBlock &block : blocks) {
        BlockLayout &out = layout->blocks.emplace_back();
        layoutBlock(out, block, width, y);
        y = out.rect.bottom() + (block.kind == MarkdownBlock::Kind::List ? listGap : blockGap);
    }
    layout->height = y;
    return layout;
}

void MarkdownDocument::Data::layoutBlock(BlockLayout &out, const MarkdownBlock &block, qreal width,
                                         qreal top) const
{
    const QPalette &palette = style.palette;
    const int first = firstPiece[block.id];
    out.block = block.id;
    out.kind = block.kind;
    TextStyle body{Fonts::sized(style.bodySize), style.lineSpacing, true, Theme::primary(palette)};

    switch (block.kind) {
    case MarkdownBlock::Kind::Heading: {
        const qreal size = block.level == 1 ? 22 : block.level == 2 ? 19 : 16;
        // Headings keep the platform's tight line spacing: they are one line in nearly every message.
        TextStyle heading{Fonts::sized(size, QFont::DemiBold), 0, true, Theme::primary(palette)};
        out.texts.push_back(
            place(first, pieces[first].text, heading, palette, width, QPointF(0, top + headingTop)));
        out.rect = QRectF(0, top, width, headingTop + out.texts.back().rect.height());
        break;
    }
    case MarkdownBlock::Kind::Paragraph:
        out.texts.push_back(place(first, pieces[first].text, body, palette, width, QPointF(0, top)));
        out.rect = QRectF(0, top, width, out.texts.back().rect.height());
        break;
    case MarkdownBlock::Kind::List: {
        QSizeF markerSize;
        TextStyle marker = body;
        marker.wrap = false;
        auto markerLayout = layoutText(plain(listMarker(block.info)), marker, palette, width, &markerSize);
        const qreal column = qMax(markerMinimum, markerSize.width());
        PlacedText label;
        label.position = QPointF(listLeading + column - markerSize.width(), top);
        label.rect = QRectF(label.position, markerSize);
        label.layout = std::move(markerLayout);
        label.color = body.color;
        const qreal textLeft = listLeading + column + markerSpacing;
        out.texts.push_back(place(first, pieces[first].text, body, palette, qMax<qreal>(1, width - textLeft),
                                  QPointF(textLeft, top)));
        // The marker sits on the first line's baseline: a line with Chinese text takes its height
        // from the fallback font and would otherwise leave the marker floating above it.
        PlacedText &text = out.texts.back();
        const qreal rise = text.layout->lineCount() > 0 && label.layout->lineCount() > 0
                               ? text.layout->lineAt(0).ascent() - label.layout->lineAt(0).ascent()
                               : 0;
        if (rise > 0)
            label.position.ry() += rise;
        else
            text.position.ry() -= rise;
        label.rect.moveTopLeft(label.position);
        text.rect.moveTopLeft(text.position);
        out.label = std::move(label);
        out.rect = QRectF(0, top, width, qMax(out.label.rect.bottom(), text.rect.bottom()) - top);
        break;
    }
    case MarkdownBlock::Kind::Quote: {
        // The extra line spacing is for paragraphs, list items and code; quotes and table cells
        // keep the font's own.
        TextStyle quote = body;
        quote.lineSpacing = 0;
        quote.color = Theme::secondary(palette);
        const qreal textLeft = quoteBarWidth + quoteSpacing;
        out.texts.push_back(place(first, pieces[first].text, quote, palette, qMax<qreal>(1, width - textLeft),
                                  QPointF(textLeft, top)));
        const qreal height = out.texts.back().rect.height();
        out.quoteBar = QRectF(0, top, quoteBarWidth, height);
        out.rect = QRectF(0, top, width, height);
        break;
    }
    case MarkdownBlock::Kind::Rule:
        out.rect = QRectF(0, top, width, 1);
        break;
    case MarkdownBlock::Kind::Code: {
        TextStyle labelStyle{Fonts::sized(codeLabelSize, QFont::Medium), 0, false, Theme::secondary(palette)};
        const QString language = block.info.isEmpty() ? codeFallbackLabel : block.info;
        out.label =
            place(-1, plain(language), labelStyle, palette, width, QPointF(codeHeaderHorizontal, top));
        TextStyle buttonStyle{Fonts::sized(codeLabelSize), 0, false, Theme::primary(palette)};
        out.copyText = place(-1, plain(copyLabel), buttonStyle, palette, width, QPointF());
        out.copiedText = place(-1, plain(copiedLabel), buttonStyle, palette, width, QPointF());
        const qreal lineHeight =
            qMax(out.label.rect.height(), qMax(out.copyText.rect.height(), copyIconSize));
        out.header = QRectF(0, top, width, lineHeight + 2 * codeHeaderVertical);
        out.label.position.setY(top + codeHeaderVertical + (lineHeight - out.label.rect.height()) / 2);
        out.label.rect.moveTopLeft(out.label.position);
        // The button keeps the wider label's room, so it does not move when its label changes.
        const qreal buttonWidth =
            copyIconSize + copyIconSpacing + qMax(out.copyText.rect.width(), out.copiedText.rect.width());
        out.copyButton = QRectF(width - codeHeaderHorizontal - buttonWidth, top + codeHeaderVertical,
                                buttonWidth, lineHeight)
                             .adjusted(-copyButtonSlack, -copyButtonSlack, copyButtonSlack, copyButtonSlack);
        for (PlacedText *text : {&out.copyText, &out.copiedText}) {
            text->position =
                QPointF(width - codeHeaderHorizontal - buttonWidth + copyIconSize + copyIconSpacing,
                        top + codeHeaderVertical + (lineHeight - text->rect.height()) / 2);
            text->rect.moveTopLeft(text->position);
        }
        out.divider = QRectF(0, out.header.bottom(), width, 1);
        const qreal bodyTop = out.divider.bottom();
        TextStyle code{Fonts::monospaced(codeFontSize), style.lineSpacing, false, Theme::primary(palette)};
        out.texts.push_back(place(first, pieces[first].text, code, palette, width,
                                  QPointF(codePadding, bodyTop + codePadding)));
        const PlacedText &text = out.texts.back();
        out.contentWidth = text.rect.width() + 2 * codePadding;
        const qreal bodyHeight = text.rect.height() + 2 * codePadding;
        out.viewport = QRectF(0, bodyTop, width, bodyHeight);
        if (out.contentWidth > width) {
            out.scrollBar = QRectF(0, out.viewport.bottom(), width, scrollBand);
            out.viewport.setHeight(bodyHeight + scrollBand);
        }
        out.rect = QRectF(0, top, width, out.viewport.bottom() - top);
        break;
    }
    case MarkdownBlock::Kind::Table: {
        const int columns = block.cells.isEmpty() ? 0 : int(block.cells.first().size());
        out.cellWidth = cellWidthFor(width, columns);
        const qreal cellBox = out.cellWidth + 2 * cellPadding;
        TextStyle regular = body;
        regular.lineSpacing = 0;
        TextStyle header = regular;
        header.font.setWeight(QFont::DemiBold);
        int widest = 0;
        qreal y = top;
        int piece = first;
        for (qsizetype r = 0; r < block.cells.size(); ++r) {
            const QStringList &row = block.cells[r];
            widest = qMax(widest, int(row.size()));
            qreal rowHeight = 0;
            const size_t rowStart = out.texts.size();
            for (qsizetype c = 0; c < row.size(); ++c, ++piece) {
                out.texts.push_back(place(piece, pieces[piece].text, r == 0 ? header : regular, palette,
                                          out.cellWidth,
                                          QPointF(c * cellBox + cellPadding, y + cellPadding)));
                rowHeight = qMax(rowHeight, out.texts.back().rect.height());
            }
            if (row.isEmpty())
                rowHeight = QFontMetricsF(body.font).height();
            (void)rowStart;
            out.rowTops.push_back(y);
            out.rowHeights.push_back(rowHeight + 2 * cellPadding);
            out.rowCells.push_back(int(row.size()));
            y += rowHeight + 2 * cellPadding;
        }
        out.contentWidth = widest * cellBox;
        out.viewport = QRectF(0, top, qMin(out.contentWidth, width), y - top);
        if (out.contentWidth > width) {
            out.scrollBar = QRectF(0, y, width, scrollBand);
            out.viewport.setHeight(y - top + scrollBand);
        }
        out.rect = QRectF(0, top, width, out.viewport.height());
        break;
    }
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

const PlacedText *MarkdownDocument::Data::textAt(const Layout &layout, const QPointF &point,
                                                 const BlockLayout **owner) const
{
    for (const BlockLayout &block : layout.blocks) {
        if (point.y() < block.rect.top() || point.y() >= block.rect.bottom())
            continue;
        const QPointF content = toContent(block, point);
        for (const PlacedText &text : block.texts) {
            if (text.rect.contains(content)) {
                if (owner)
                    *owner = &block;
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

MarkdownDocument::MarkdownDocument(const QString &markdown, const Style &style) : MarkdownDocument()
{
    d->markdown = markdown;
    d->blocks = MarkdownParser::blocks(markdown);
    d->style = style;
}

MarkdownDocument MarkdownDocument::code(const QString &text, const QString &language, const Style &style,
                                        const std::optional<QString> &whole)
{
    MarkdownDocument document;
    document.d->markdown = text;
    MarkdownBlock block;
    block.kind = MarkdownBlock::Kind::Code;
    block.info = language;
    block.text = text;
    document.d->blocks = {block};
    document.d->style = style;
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
}

qreal MarkdownDocument::heightForWidth(qreal width) const
{
    return d->layout(width).height;
}

QRectF MarkdownDocument::blockRect(int block, qreal width) const
{
    const Layout &layout = d->layout(width);
    if (block < 0 || size_t(block) >= layout.blocks.size())
        return {};
    return layout.blocks[block].rect;
}

void MarkdownDocument::paint(QPainter *painter, const QPointF &origin, qreal width,
                             const QRectF &exposed) const
{
    paint(painter, origin, width, exposed, Position{}, Position{});
}

void MarkdownDocument::paint(QPainter *painter, const QPointF &origin, qreal width, const QRectF &exposed,
                             Position selectionFrom, Position selectionTo) const
{
    const Layout &layout = d->layout(width);
    const QPalette &palette = d->style.palette;
    if (selectionTo < selectionFrom)
        std::swap(selectionFrom, selectionTo);
    const bool selecting = !selectionFrom.isNull() && selectionFrom != selectionTo;

    const auto drawText = [&](const PlacedText &text, const QPointF &shift) {
        QList<QTextLayout::FormatRange> selections;
        if (selecting && text.piece >= 0 && text.piece >= selectionFrom.piece &&
            text.piece <= selectionTo.piece) {
            const qsizetype from = text.piece == selectionFrom.piece ? selectionFrom.offset : 0;
            const qsizetype to =
                text.piece == selectionTo.piece ? selectionTo.offset : text.layout->text().size();
            if (to > from) {
                QTextCharFormat format;
                format.setBackground(palette.color(QPalette::Active, QPalette::Highlight));
                format.setForeground(palette.color(QPalette::Active, QPalette::HighlightedText));
                selections.append(QTextLayout::FormatRange{int(from), int(to - from), format});
            }
        }
        painter->setPen(text.color);
        text.layout->draw(painter, origin + shift + text.position, selections);
    };

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor primary = Theme::primary(palette);
    for (const BlockLayout &block : layout.blocks) {
        if (block.rect.bottom() < exposed.top() || block.rect.top() > exposed.bottom())
            continue;
        switch (block.kind) {
        case MarkdownBlock::Kind::Quote:
            painter->setPen(Qt::NoPen);
            painter->setBrush(faded(primary, 0.18));
            painter->drawRoundedRect(block.quoteBar.translated(origin), 1, 1);
            break;
        case MarkdownBlock::Kind::Rule:
            painter->fillRect(block.rect.translated(origin), Theme::quaternary(palette));
            break;
        case MarkdownBlock::Kind::Code: {
            const QRectF box = block.rect.translated(origin);
            painter->setPen(Qt::NoPen);
            painter->setBrush(faded(primary, 0.035));
            painter->drawRoundedRect(box, codeRadius, codeRadius);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(faded(primary, 0.07), 1));
            painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), codeRadius - 0.5, codeRadius - 0.5);
            drawText(block.label, QPointF());
            const bool copied = d->copied.contains(block.block);
            const PlacedText &button = copied ? block.copiedText : block.copyText;
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            const QPixmap symbol = icon(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                                        copyIconSize, button.color, ratio);
            const QPointF iconAt(button.position.x() - copyIconSpacing - copyIconSize,
                                 button.rect.center().y() - copyIconSize / 2);
            painter->drawPixmap(QRectF(origin + iconAt, QSizeF(copyIconSize, copyIconSize)), symbol,
                                QRectF(symbol.rect()));
            drawText(button, QPointF());
            painter->fillRect(block.divider.translated(origin).adjusted(0, 0, 0, -0.5),
                              faded(Theme::quaternary(palette), 0.5));
            break;
        }
        case MarkdownBlock::Kind::List:
            drawText(block.label, QPointF());
            break;
        default:
            break;
        }

        if (block.kind == MarkdownBlock::Kind::Table) {
            const qreal shift = d->offset(block);
            const QRectF viewport = block.viewport.translated(origin);
            QPainterPath clip;
            clip.addRoundedRect(viewport, tableRadius, tableRadius);
            painter->save();
            painter->setClipPath(clip, Qt::IntersectClip);
            const qreal cellBox = block.cellWidth + 2 * cellPadding;
            for (size_t r = 0; r < block.rowTops.size(); ++r) {
                const QColor fill = faded(primary, r == 0 ? 0.065 : 0.015);
                painter->setPen(QPen(faded(primary, 0.07), cellBorder));
                painter->setBrush(fill);
                for (int c = 0; c < block.rowCells[r]; ++c) {
                    const QRectF cell(origin.x() + c * cellBox - shift, origin.y() + block.rowTops[r],
                                      cellBox, block.rowHeights[r]);
                    if (cell.right() < viewport.left() || cell.left() > viewport.right())
                        continue;
                    painter->drawRect(
                        cell.adjusted(cellBorder / 2, cellBorder / 2, -cellBorder / 2, -cellBorder / 2));
                }
            }
            for (const PlacedText &text : block.texts) {
                if (text.rect.right() - shift < block.viewport.left() ||
                    text.rect.left() - shift > block.viewport.right())
                    continue;
                drawText(text, QPointF(-shift, 0));
            }
            painter->restore();
        } else if (block.kind == MarkdownBlock::Kind::Code) {
            const qreal shift = d->offset(block);
            painter->save();
            painter->setClipRect(block.viewport.translated(origin), Qt::IntersectClip);
            drawText(block.texts.front(), QPointF(-shift, 0));
            painter->restore();
        } else {
            for (const PlacedText &text : block.texts)
                drawText(text, QPointF());
        }
    }
    painter->restore();
}

std::optional<QString> MarkdownDocument::linkAt(const QPointF &point, qreal width) const
{
    const Layout &layout = d->layout(width);
    const BlockLayout *block = nullptr;
    const PlacedText *text = d->textAt(layout, point, &block);
    if (!text || text->piece < 0)
        return std::nullopt;
    const QPointF local = d->toContent(*block, point) - text->position;
    for (int i = 0; i < text->layout->lineCount(); ++i) {
        const QTextLine line = text->layout->lineAt(i);
        if (local.y() < line.y() || local.y() >= line.y() + line.height())
            continue;
        if (local.x() < line.x() || local.x() > line.x() + line.naturalTextWidth())
            return std::nullopt;
        const int at = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        const InlineText &inlineText = d->pieces[text->piece].text;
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
    const Layout &layout = d->layout(width);
    QList<CodeArea> areas;
    for (const BlockLayout &block : layout.blocks) {
        if (block.kind != MarkdownBlock::Kind::Code)
            continue;
        const MarkdownBlock &source = d->blocks[block.block];
        const bool copied = d->copied.contains(block.block);
        areas.append(CodeArea{block.block, block.rect, block.copyButton, d->whole.value_or(source.text),
                              source.info, copied, source.info.isEmpty() ? codeFallbackLabel : source.info,
                              copied ? copiedLabel : copyLabel});
    }
    return areas;
}

std::optional<MarkdownDocument::CodeArea> MarkdownDocument::codeAt(const QPointF &point, qreal width) const
{
    for (const CodeArea &area : codeAreas(width))
        if (area.rect.contains(point))
            return area;
    return std::nullopt;
}

void MarkdownDocument::copyCode(int block)
{
    if (block < 0 || block >= d->blocks.size() || d->blocks[block].kind != MarkdownBlock::Kind::Code)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(d->whole.value_or(d->blocks[block].text));
    d->copied.insert(block);
}

bool MarkdownDocument::copied(int block) const
{
    return d->copied.contains(block);
}

QList<MarkdownDocument::Target> MarkdownDocument::targets(qreal width) const
{
    const Layout &layout = d->layout(width);
    QList<Target> result;
    for (const BlockLayout &block : layout.blocks) {
        if (block.kind == MarkdownBlock::Kind::Code)
            result.append(Target{Target::Kind::Copy, block.block, block.copyButton, {}});
        const qreal shift = d->offset(block);
        for (const PlacedText &text : block.texts) {
            if (text.piece < 0)
                continue;
            const InlineText &inlineText = d->pieces[text.piece].text;
            int previousLink = -1;
            for (const InlineRun &run : inlineText.runs) {
                // A link made of several runs (styled parts) is one target, at its first run.
                if (run.link < 0 || run.link == previousLink) {
                    previousLink = run.link;
                    continue;
                }
                previousLink = run.link;
                const QTextLine line = text.layout->lineForTextPosition(int(run.start));
                if (!line.isValid())
                    continue;
                const qreal from = line.cursorToX(int(run.start));
                qsizetype end = run.start;
                for (const InlineRun &part : inlineText.runs)
                    if (part.link == run.link && part.start >= run.start)
                        end = qMax(end, part.start + part.length);
                const bool sameLine = end <= line.textStart() + line.textLength();
                const qreal to = sameLine ? line.cursorToX(int(end)) : line.x() + line.naturalTextWidth();
                QRectF rect(text.position + QPointF(from - shift, line.y()),
                            QSizeF(to - from, line.height()));
                if (block.scrolls())
                    rect = rect.intersected(block.viewport);
                if (rect.isEmpty())
                    continue;
                result.append(Target{Target::Kind::Link, block.block, rect,
                                     MarkdownParser::openTarget(inlineText.links[run.link].target)});
            }
        }
    }
    return result;
}

QList<MarkdownDocument::Scroller> MarkdownDocument::scrollers(qreal width) const
{
    const Layout &layout = d->layout(width);
    QList<Scroller> result;
    for (const BlockLayout &block : layout.blocks)
        if (block.scrolls())
            result.append(
                Scroller{block.block, block.viewport, block.scrollBar, block.contentWidth, d->offset(block)});
    return result;
}

void MarkdownDocument::setScrollOffset(int block, qreal offset)
{
    d->offsets.insert(block, qMax<qreal>(0, offset));
}

qreal MarkdownDocument::scrollOffset(int block) const
{
    return d->offsets.value(block);
}

MarkdownDocument::Position MarkdownDocument::positionAt(const QPointF &point, qreal width) const
{
    const Layout &layout = d->layout(width);
    const PlacedText *best = nullptr;
    const BlockLayout *bestBlock = nullptr;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    for (const BlockLayout &block : layout.blocks) {
        const QPointF content = d->toContent(block, point);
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
                bestBlock = &block;
            }
        }
    }
    if (!best)
        return {};
    const QPointF local = d->toContent(*bestBlock, point) - best->position;
    const QTextLayout &textLayout = *best->layout;
    if (textLayout.lineCount() == 0)
        return Position{best->piece, 0};
    if (local.y() < 0)
        return Position{best->piece, 0};
    if (local.y() >= best->rect.height())
        return Position{best->piece, textLayout.text().size()};
    int lineIndex = textLayout.lineCount() - 1;
    for (int i = 0; i < textLayout.lineCount(); ++i) {
        const QTextLine line = textLayout.lineAt(i);
        if (local.y() < line.y() + line.height() + d->style.lineSpacing / 2) {
            lineIndex = i;
            break;
        }
    }
    const QTextLine line = textLayout.lineAt(lineIndex);
    return Position{best->piece, line.xToCursor(local.x(), QTextLine::CursorBetweenCharacters)};
}

std::pair<MarkdownDocument::Position, MarkdownDocument::Position>
MarkdownDocument::wordAt(Position position) const
{
    d->buildPieces();
    if (position.piece < 0 || position.piece >= int(d->pieces.size()))
        return {position, position};
    const QString &text = d->pieces[position.piece].text.text;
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
    d->buildPieces();
    return d->pieces.empty() ? Position{} : Position{0, 0};
}

MarkdownDocument::Position MarkdownDocument::end() const
{
    d->buildPieces();
    if (d->pieces.empty())
        return {};
    const int last = int(d->pieces.size()) - 1;
    return Position{last, d->pieces[last].text.text.size()};
}

QString MarkdownDocument::selectedText(Position from, Position to) const
{
    d->buildPieces();
    if (to < from)
        std::swap(from, to);
    if (from.isNull() || from == to)
        return {};
    QString result;
    for (int p = from.piece; p <= to.piece && p < int(d->pieces.size()); ++p) {
        const Piece &piece = d->pieces[p];
        if (p > from.piece) {
            const Piece &previous = d->pieces[p - 1];
            const bool sameRow = piece.row >= 0 && previous.block == piece.block && previous.row == piece.row;
            result.append(sameRow ? u'\t' : u'\n');
        }
        const QString &text = piece.text.text;
        const qsizetype start = p == from.piece ? qBound<qsizetype>(0, from.offset, text.size()) : 0;
        const qsizetype end = p == to.piece ? qBound<qsizetype>(0, to.offset, text.size()) : text.size();
        if (end > start)
            result.append(QStringView(text).mid(start, end - start));
    }
    return result;
}
