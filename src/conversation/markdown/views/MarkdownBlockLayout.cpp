#include "conversation/markdown/views/MarkdownBlockLayout.h"

#include "model/TextColumns.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QTextOption>
#include <cmath>
#include <limits>
#include <optional>

namespace MarkdownBlockLayout {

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
constexpr qreal codeFontSize = 13;
constexpr qreal codeLabelSize = 11;
constexpr qreal codeHeaderHorizontal = 13;
constexpr qreal codeHeaderVertical = 9;
constexpr qreal codePadding = 13;
constexpr qreal copyButtonSlack = 4; // the button reacts a little beyond its label
// Under content that scrolls sideways, room for the owner's scroll bar, so it hides no text.
constexpr qreal scrollBand = 10;

const QString codeFallbackLabel = QStringLiteral("代码");
const QString copyLabel = QStringLiteral("复制");
const QString copiedLabel = QStringLiteral("已复制");

QColor faded(QColor color, qreal alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

struct TextStyle
{
    QFont font;
    qreal lineSpacing = 0;
    bool wrap = true;
    QColor color;
};

// The formats of `text`'s styled runs and links, at its own offsets.
QList<QTextLayout::FormatRange> formatsOf(const InlineText &text, const QPalette &palette)
{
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
    return formats;
}

// The text as shown: line breaks become line separators, which QTextLayout breaks at (it
// ignores "\n"); offsets stay those of the text.
QString shownText(const InlineText &text)
{
    QString shown = text.text;
    shown.replace(u'\n', QChar::LineSeparator);
    return shown;
}

std::unique_ptr<QTextLayout> prepared(const QString &shown, const QList<QTextLayout::FormatRange> &formats,
                                      const TextStyle &style)
{
    auto layout = std::make_unique<QTextLayout>(shown, style.font);
    QTextOption option;
    option.setWrapMode(style.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(QFontMetricsF(style.font).horizontalAdvance(QLatin1Char(' ')) * 4);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->setFormats(formats);
    return layout;
}

// Where the next line goes: under the lines before, `lineSpacing` apart.
struct LinePlace
{
    qreal y = 0;
    bool first = true;

    qreal next(qreal spacing)
    {
        if (!first)
            y += spacing;
        first = false;
        return y;
    }
};

// Lays out every line of `layout` from `place` on, returning the widest line's width.
qreal lineUp(QTextLayout &layout, const TextStyle &style, qreal width, LinePlace *place)
{
    const qreal lineWidth = style.wrap ? qMax<qreal>(width, 1) : std::numeric_limits<int>::max() / 4.0;
    qreal natural = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, place->next(style.lineSpacing)));
        place->y += line.height();
        natural = qMax(natural, line.naturalTextWidth());
    }
    layout.endLayout();
    return natural;
}

// A text laid out in lines `lineSpacing` apart.
std::unique_ptr<QTextLayout> layoutText(const InlineText &text, const TextStyle &style,
                                        const QPalette &palette, qreal width, QSizeF *size)
{
    auto layout = prepared(shownText(text), formatsOf(text, palette), style);
    LinePlace place;
    const qreal natural = lineUp(*layout, style, width, &place);
    *size = QSizeF(natural, place.y);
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
    placed.lines = placed.layout->lineCount();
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

TextStyle bodyStyle(const Metrics &metrics)
{
    return TextStyle{Fonts::sized(metrics.bodySize), metrics.lineSpacing, true,
                     Theme::primary(metrics.palette)};
}

void layoutBlock(BlockLayout &out, const MarkdownBlock &block, int first, const PieceText &pieceText,
                 const Metrics &style, qreal width)
{
    constexpr qreal top = 0;
    const QPalette &palette = style.palette;
    out.block = block.id();
    out.kind = block.kind();
    TextStyle body = bodyStyle(style);

    switch (block.kind()) {
    case MarkdownBlock::Kind::Heading: {
        const qreal size = block.level() == 1 ? 22 : block.level() == 2 ? 19 : 16;
        // Headings keep the platform's tight line spacing: they are one line in nearly every message.
        TextStyle heading{Fonts::sized(size, QFont::DemiBold), 0, true, Theme::primary(palette)};
        out.texts.push_back(
            place(first, pieceText(first), heading, palette, width, QPointF(0, top + headingTop)));
        out.rect = QRectF(0, top, width, headingTop + out.texts.back().rect.height());
        break;
    }
    case MarkdownBlock::Kind::Paragraph:
        out.texts.push_back(place(first, pieceText(first), body, palette, width, QPointF(0, top)));
        out.rect = QRectF(0, top, width, out.texts.back().rect.height());
        break;
    case MarkdownBlock::Kind::List: {
        QSizeF markerSize;
        TextStyle marker = body;
        marker.wrap = false;
        auto markerLayout = layoutText(plain(listMarker(block.info())), marker, palette, width, &markerSize);
        const qreal column = qMax(markerMinimum, markerSize.width());
        PlacedText label;
        label.position = QPointF(listLeading + column - markerSize.width(), top);
        label.rect = QRectF(label.position, markerSize);
        label.layout = std::move(markerLayout);
        label.lines = label.layout->lineCount();
        label.color = body.color;
        const qreal textLeft = listLeading + column + markerSpacing;
        out.texts.push_back(place(first, pieceText(first), body, palette, qMax<qreal>(1, width - textLeft),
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
        out.texts.push_back(place(first, pieceText(first), quote, palette, qMax<qreal>(1, width - textLeft),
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
        const QString language = codeHeader(block);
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
        out.texts.push_back(place(first, pieceText(first), code, palette, width,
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
        const int columns = block.cellCount(0);
        out.cellWidth = cellWidthFor(width, columns);
        const qreal cellBox = out.cellWidth + 2 * cellPadding;
        out.cellBox = cellBox;
        TextStyle regular = body;
        regular.lineSpacing = 0;
        TextStyle header = regular;
        header.font.setWeight(QFont::DemiBold);
        int widest = 0;
        qreal y = top;
        int piece = first;
        for (int r = 0; r < block.rowCount(); ++r) {
            const int cells = block.cellCount(r);
            widest = qMax(widest, cells);
            qreal rowHeight = 0;
            for (int c = 0; c < cells; ++c, ++piece) {
                out.texts.push_back(place(piece, pieceText(piece), r == 0 ? header : regular, palette,
                                          out.cellWidth,
                                          QPointF(c * cellBox + cellPadding, y + cellPadding)));
                rowHeight = qMax(rowHeight, out.texts.back().rect.height());
            }
            if (cells == 0)
                rowHeight = QFontMetricsF(body.font).height();
            out.rowTops.push_back(y);
            out.rowHeights.push_back(rowHeight + 2 * cellPadding);
            out.rowCells.push_back(cells);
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

// A line of a paragraph laid out before: line `line` of its layout `text`, starting at `start`.
struct KeptLine
{
    int text = 0;
    int line = 0;
    qsizetype start = 0;
};

// Whether laying out a text from a line start breaks and shapes it as the whole text does. No
// text with right-to-left characters (their order depends on what precedes them).
bool reflowable(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

bool wideScript(QChar c)
{
    const QChar::Script script = c.script();
    return script == QChar::Script_Han || script == QChar::Script_Hiragana ||
           script == QChar::Script_Katakana;
}

// Whether the text from `at` on, laid out alone, starts as it does within the whole: a letter of
// a script shaped without context (so its run starts there either way, and the line breaking
// rules start afresh at it) after a space or line separator, or between two ideographs.
bool cleanStart(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return false;
    const QChar c = text[at];
    const QChar before = text[at - 1];
    if (c.isSurrogate() || !c.isLetter())
        return false;
    const QChar::Script script = c.script();
    const bool wide = wideScript(c);
    if (!wide && script != QChar::Script_Latin && script != QChar::Script_Greek &&
        script != QChar::Script_Cyrillic)
        return false;
    if (before == u' ' || before == QChar::LineSeparator)
        return true;
    return wide && !before.isSurrogate() && before.isLetter() && wideScript(before);
}

// Whether the lines kept before `restart` and those laid out again from it have the heights and
// baselines one layout of the whole text gives them. Qt gives each run of one script and format
// the largest ascent and descent among the fonts its glyphs use, fallbacks included, and each line
// the largest of the runs it holds part of: an ideographic space or a full-width comma in English
// lends the CJK font's to every line of the English around it. A run that crosses `restart` has
// its part before on the last line kept and its part after on the first line laid out again. When
// these two lines have the same ascent and descent, neither part brings a taller font to the other
// side: a line the run covers wholly shows the run's own metrics, and a line where it ends already
// holds them. Nothing crosses a line break: it ends every run.
bool sameLineMetrics(const BlockLayout &before, const KeptLine &lastKept, const QTextLayout &tail,
                     QStringView shown, qsizetype restart)
{
    if (shown[restart - 1] == QChar::LineSeparator)
        return true;
    const QTextLine kept = before.texts[size_t(lastKept.text)].layout->lineAt(lastKept.line);
    const QTextLine first = tail.lineAt(0);
    return kept.ascent() == first.ascent() && kept.descent() == first.descent();
}

} // namespace

std::shared_ptr<const BlockLayout> grown(const BlockLayout &before, qsizetype kept,
                                         const MarkdownBlock &block, int firstPiece, const PieceText &text,
                                         const Metrics &metrics, qreal width)
{
    if (block.kind() != MarkdownBlock::Kind::Paragraph || before.kind != MarkdownBlock::Kind::Paragraph ||
        before.texts.empty() || before.texts.back().end() != kept)
        return nullptr;
    const InlineText &now = text(firstPiece);
    const QString shown = shownText(now);
    if (shown.size() < kept || !reflowable(shown))
        return nullptr;

    // The lines before, in order.
    std::vector<KeptLine> lines;
    for (int t = 0; t < int(before.texts.size()); ++t) {
        const PlacedText &placed = before.texts[size_t(t)];
        for (int i = 0; i < placed.lines; ++i)
            lines.push_back(KeptLine{t, i, placed.start + placed.layout->lineAt(i).textStart()});
    }
    // The last line before `below` whose start is clean and before which nothing can change: the
    // line above ends where it does because what follows up to the next break did not fit, and
    // every break up to the start of the next line stays as it was. Breaks are decided by what
    // precedes them, but the rule that keeps numbers whole undoes breaks back to where a number
    // began, so a letter after that line start, clear of the end, closes any number before it. At
    // least the last two lines are laid out again. -1 when there is none.
    const auto restartBefore = [&](int below) {
        for (int j = qMin(below - 1, int(lines.size()) - 2); j >= 1; --j) {
            if (!cleanStart(shown, lines[size_t(j)].start))
                continue;
            for (qsizetype r = lines[size_t(j) + 1].start; r < kept - 2; ++r)
                if (shown[r].isLetter())
                    return j;
        }
        return -1;
    };

    const TextStyle body = bodyStyle(metrics);
    // The lines before `restart` kept and the rest laid out from its start; null when the two
    // parts' line metrics would not be those of the whole.
    const auto laidOutFrom = [&](int restart) -> std::shared_ptr<const BlockLayout> {
        auto out = std::make_shared<BlockLayout>();
        out->block = block.id();
        out->kind = block.kind();
        // The lines kept, with the tops laid out as the whole text is, step by step.
        LinePlace place;
        const auto keep = [&](const PlacedText &placed, int count) {
            PlacedText copy;
            copy.piece = placed.piece;
            copy.position = placed.position;
            copy.layout = placed.layout;
            copy.color = placed.color;
            copy.start = placed.start;
            copy.lines = count;
            qreal natural = 0;
            qreal top = 0;
            for (int i = 0; i < count; ++i) {
                const QTextLine line = placed.layout->lineAt(i);
                const qreal y = place.next(body.lineSpacing);
                if (i == 0)
                    top = y;
                place.y += line.height();
                natural = qMax(natural, line.naturalTextWidth());
            }
            copy.rect = QRectF(placed.position + QPointF(0, top), QSizeF(natural, place.y - top));
            out->texts.push_back(std::move(copy));
        };
        const KeptLine &from = lines[size_t(restart)];
        for (int t = 0; t < from.text; ++t)
            keep(before.texts[size_t(t)], before.texts[size_t(t)].lines);
        if (from.line > 0)
            keep(before.texts[size_t(from.text)], from.line);

        // The rest laid out from the start of line `restart`, with the formats that reach it.
        QList<QTextLayout::FormatRange> formats;
        for (QTextLayout::FormatRange range : formatsOf(now, metrics.palette)) {
            const int end = range.start + range.length;
            if (end <= from.start)
                continue;
            range.start = int(qMax<qsizetype>(range.start, from.start) - from.start);
            range.length = int(end - from.start) - range.start;
            formats.append(range);
        }
        PlacedText tail;
        tail.piece = firstPiece;
        tail.position = before.texts.front().position;
        auto layout = prepared(shown.sliced(from.start), formats, body);
        const qreal top = place.y + (place.first ? 0 : body.lineSpacing);
        const qreal natural = lineUp(*layout, body, width, &place);
        if (!sameLineMetrics(before, lines[size_t(restart) - 1], *layout, shown, from.start))
            return nullptr;
        tail.lines = layout->lineCount();
        tail.layout = std::move(layout);
        tail.color = body.color;
        tail.start = from.start;
        tail.rect = QRectF(tail.position + QPointF(0, top), QSizeF(natural, place.y - top));
        out->texts.push_back(std::move(tail));
        out->rect = QRectF(0, 0, width, place.y);
        return out;
    };

    // Where the metrics differ at one line start they often agree at an earlier one, the run with
    // the taller font ending between the two. Two tries at most: a paragraph whose lines never
    // agree is laid out whole at once rather than its end over and over.
    int restart = int(lines.size());
    for (int tries = 0; tries < 2; ++tries) {
        restart = restartBefore(restart);
        if (restart < 0)
            return nullptr;
        if (auto out = laidOutFrom(restart))
            return out;
    }
    return nullptr;
}

namespace {

// Narrow characters per wide one; the estimate does not need to be closer than that.
constexpr qreal wideUnits = 2;

Extent extentOf(QStringView text)
{
    Extent extent;
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        else
            ++extent.lines;
        const textColumns::Count count = textColumns::count(text.sliced(start, end - start));
        const qreal line = qreal(count.narrow) + qreal(count.wide) * wideUnits;
        extent.longest = qMax(extent.longest, line);
        extent.units += line;
        start = end + 1;
    }
    return extent;
}

struct FontLine
{
    qreal height = 0;
    qreal unit = 0; // the advance of one narrow character

    explicit FontLine(const QFont &font)
    {
        const QFontMetricsF metrics(font);
        height = metrics.height();
        unit = metrics.averageCharWidth();
    }
    // Lines of wrapped text, every line break starting a new one.
    int wrapped(const Extent &extent, qreal width) const
    {
        const qreal perLine = qMax<qreal>(1, width / qMax<qreal>(unit, 0.5));
        return qMax(extent.lines, int(std::ceil(extent.units / perLine)) + extent.lines - 1);
    }
    qreal stacked(int lines, qreal spacing) const { return lines * height + qMax(0, lines - 1) * spacing; }
};

} // namespace

std::shared_ptr<const BlockLayout> layout(const MarkdownBlock &block, int firstPiece, const PieceText &text,
                                          const Metrics &metrics, qreal width)
{
    auto out = std::make_shared<BlockLayout>();
    layoutBlock(*out, block, firstPiece, text, metrics, width);
    return out;
}

Extent extent(const MarkdownBlock &block)
{
    if (block.kind() != MarkdownBlock::Kind::Table)
        return extentOf(block.textView());
    // A table: one line per row, each as wide as its widest cell.
    Extent table;
    table.lines = block.rowCount();
    for (int r = 0; r < block.rowCount(); ++r) {
        qreal widest = 0;
        for (int c = 0; c < block.cellCount(r); ++c)
            widest = qMax(widest, extentOf(block.cellView(r, c)).units);
        table.units += widest;
        table.longest = qMax<qreal>(table.longest, block.cellCount(r));
    }
    return table;
}

qreal estimate(const MarkdownBlock &block, const Extent &extent, const Metrics &metrics, qreal width)
{
    // Fonts are looked up once per size: a long document estimates thousands of blocks.
    struct Lines
    {
        qreal bodySize = -1;
        std::optional<FontLine> body, heading1, heading2, heading3, code, label;
    };
    static Lines fonts;
    if (fonts.bodySize != metrics.bodySize) {
        fonts.bodySize = metrics.bodySize;
        fonts.body.emplace(Fonts::sized(metrics.bodySize));
        fonts.heading1.emplace(Fonts::sized(22, QFont::DemiBold));
        fonts.heading2.emplace(Fonts::sized(19, QFont::DemiBold));
        fonts.heading3.emplace(Fonts::sized(16, QFont::DemiBold));
        fonts.code.emplace(Fonts::monospaced(codeFontSize));
        fonts.label.emplace(Fonts::sized(codeLabelSize, QFont::Medium));
    }
    const FontLine &body = *fonts.body;
    switch (block.kind()) {
    case MarkdownBlock::Kind::Heading: {
        const FontLine &font = block.level() == 1   ? *fonts.heading1
                               : block.level() == 2 ? *fonts.heading2
                                                    : *fonts.heading3;
        return headingTop + font.stacked(font.wrapped(extent, width), 0);
    }
    case MarkdownBlock::Kind::Paragraph:
        return body.stacked(body.wrapped(extent, width), metrics.lineSpacing);
    case MarkdownBlock::Kind::List: {
        const qreal textWidth = width - listLeading - markerMinimum - markerSpacing;
        return body.stacked(body.wrapped(extent, textWidth), metrics.lineSpacing);
    }
    case MarkdownBlock::Kind::Quote:
        return body.stacked(body.wrapped(extent, width - quoteBarWidth - quoteSpacing), 0);
    case MarkdownBlock::Kind::Rule:
        return 1;
    case MarkdownBlock::Kind::Code: {
        const FontLine &code = *fonts.code;
        const qreal header = qMax(fonts.label->height, copyIconSize) + 2 * codeHeaderVertical + 1;
        const bool scrolls = extent.longest * code.unit + 2 * codePadding > width;
        return header + code.stacked(extent.lines, metrics.lineSpacing) + 2 * codePadding +
               (scrolls ? scrollBand : 0);
    }
    case MarkdownBlock::Kind::Table: {
        const int columns = qMax(1, block.cellCount(0));
        const qreal cellWidth = cellWidthFor(width, columns);
        const int lines = body.wrapped(extent, cellWidth);
        const bool scrolls = extent.longest * (cellWidth + 2 * cellPadding) > width;
        return body.stacked(lines, 0) + extent.lines * 2 * cellPadding + (scrolls ? scrollBand : 0);
    }
    }
    return body.height;
}

qreal gapBelow(MarkdownBlock::Kind kind)
{
    return kind == MarkdownBlock::Kind::List ? listGap : blockGap;
}

QString codeHeader(const MarkdownBlock &block)
{
    const QString language = block.info();
    return language.isEmpty() ? codeFallbackLabel : language;
}

QString copyButtonLabel(bool copied)
{
    return copied ? copiedLabel : copyLabel;
}

} // namespace MarkdownBlockLayout
