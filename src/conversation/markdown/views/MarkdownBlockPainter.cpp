#include "conversation/markdown/views/MarkdownBlockPainter.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QCache>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace MarkdownBlockPainter {

namespace {

using namespace MarkdownBlockLayout;

QColor faded(QColor color, qreal alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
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

// A picture of one line of text, with its glyphs at the fraction of a pixel they are drawn at.
// Everything that decides the line's pixels is in the key: its characters with one either side
// (shaping may look at them), its part of the formats, the font, the pen, its metrics.
struct LineKey
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QFont font;
    QRgb pen = 0;
    int fractionX = 0; // 1/64 pixel
    int fractionY = 0;
    qreal width = 0;
    qreal natural = 0;
    qreal height = 0;
    qreal ascent = 0;

    bool operator==(const LineKey &other) const = default;
};

size_t qHash(const LineKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.pen, key.fractionX, key.fractionY, key.natural);
}

// Pixels of room around a line's box for glyphs that reach past it.
constexpr int lineMargin = 6;

QCache<LineKey, QPixmap> &linePictures()
{
    // In KiB: a few screens of lines.
    static QCache<LineKey, QPixmap> pictures(16 * 1024);
    return pictures;
}

// Draws the first `count` of `layout`'s lines that meet `lines` at `at`, each from its picture
// when one was kept. Needs a painter that only translates, with no clip, opacity or other
// composition of its own.
void drawKeptLines(QPainter *painter, const QTextLayout &layout, int count, const QPointF &at,
                   const QRectF &lines)
{
    const QPointF shift(painter->deviceTransform().dx(), painter->deviceTransform().dy());
    const QPointF position = at + layout.position();
    const QString &all = layout.text();
    const QList<QTextLayout::FormatRange> formats = layout.formats();
    const QRgb pen = painter->pen().color().rgba();
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout.lineAt(i);
        const qreal top = position.y() + line.y();
        if (top > lines.bottom())
            break;
        if (top + line.height() < lines.top())
            continue;
        const QPointF device = shift + position + line.position();
        const QPoint whole(qFloor(device.x()), qFloor(device.y()));
        const QPointF fraction = device - QPointF(whole);
        LineKey key;
        const int start = line.textStart();
        const int end = start + line.textLength();
        const int from = qMax(0, start - 1);
        key.text = all.mid(from, qMin<qsizetype>(all.size(), end + 1) - from);
        for (const QTextLayout::FormatRange &range : formats) {
            const int first = qMax(range.start, from);
            const int last = qMin(range.start + range.length, from + int(key.text.size()));
            if (first < last)
                key.formats.append(QTextLayout::FormatRange{first - from, last - first, range.format});
        }
        key.font = layout.font();
        key.pen = pen;
        key.fractionX = qRound(fraction.x() * 64);
        key.fractionY = qRound(fraction.y() * 64);
        key.width = line.width();
        key.natural = line.naturalTextWidth();
        key.height = line.height();
        key.ascent = line.ascent();
        const QPointF target = QPointF(whole - QPoint(lineMargin, lineMargin)) - shift;
        if (const QPixmap *kept = linePictures().object(key)) {
            painter->drawPixmap(target, *kept);
            continue;
        }
        const QSize size(qCeil(line.naturalTextWidth()) + 2 * lineMargin + 1,
                         qCeil(line.height()) + 2 * lineMargin + 1);
        QPixmap picture(size);
        picture.fill(Qt::transparent);
        {
            QPainter offscreen(&picture);
            offscreen.setRenderHints(painter->renderHints());
            offscreen.setPen(painter->pen());
            line.draw(&offscreen, QPointF(lineMargin, lineMargin) + fraction - line.position());
        }
        painter->drawPixmap(target, picture);
        const int cost = qMax(1, int(qint64(size.width()) * size.height() * 4 / 1024));
        linePictures().insert(key, new QPixmap(std::move(picture)), cost);
    }
}

} // namespace

void paint(QPainter *painter, const BlockLayout &block, const QPointF &origin, qreal offset, bool copied,
           const QPalette &palette, const Selection &selection, const QRectF &exposed, bool keepLines)
{
    const bool selecting = selection.fromPiece >= 0;
    // Lines are skipped by their boxes; a glyph reaching a little past its line's box (a
    // descender, an accent) still gets drawn from the line just outside.
    constexpr qreal reach = 24;
    const QRectF lines = exposed.adjusted(-reach, -reach, reach, reach);
    const auto drawText = [&](const PlacedText &text, const QPointF &shift) {
        QList<QTextLayout::FormatRange> selections;
        if (selecting && text.piece >= 0 && text.piece >= selection.fromPiece &&
            text.piece <= selection.toPiece) {
            // A text held by one layout: a grown paragraph is laid out whole before it is drawn
            // with a selection.
            const qsizetype from = text.piece == selection.fromPiece ? selection.fromOffset : 0;
            const qsizetype to =
                text.piece == selection.toPiece ? selection.toOffset : text.layout->text().size();
            if (to > from) {
                QTextCharFormat format;
                format.setBackground(palette.color(QPalette::Active, QPalette::Highlight));
                format.setForeground(palette.color(QPalette::Active, QPalette::HighlightedText));
                selections.append(QTextLayout::FormatRange{int(from), int(to - from), format});
            }
        }
        painter->setPen(text.color);
        if (keepLines && selections.isEmpty() && !painter->hasClipping() && painter->opacity() == 1 &&
            painter->compositionMode() == QPainter::CompositionMode_SourceOver &&
            painter->deviceTransform().type() <= QTransform::TxTranslate && painter->device() &&
            painter->device()->devicePixelRatioF() == 1)
            drawKeptLines(painter, *text.layout, text.lines, origin + shift + text.position, lines);
        else if (text.ends())
            text.layout->draw(painter, origin + shift + text.position, selections, lines);
        else {
            // A grown paragraph's layout that shows some of its lines, never with a selection: the
            // lines past those shown belong to the next layout, and stay out of the clip, which
            // ends just short of the first of them.
            QRectF clip = lines;
            const qreal hidden = (origin + shift + text.position).y() + text.layout->lineAt(text.lines).y();
            clip.setBottom(qMin(clip.bottom(), hidden - 1.0 / 32));
            if (clip.height() > 0)
                text.layout->draw(painter, origin + shift + text.position, selections, clip);
        }
    };

    const QColor primary = Theme::primary(palette);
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
        const QRectF viewport = block.viewport.translated(origin);
        QPainterPath clip;
        clip.addRoundedRect(viewport, tableRadius, tableRadius);
        painter->save();
        painter->setClipPath(clip, Qt::IntersectClip);
        const qreal cellBox = block.cellBox;
        for (size_t r = 0; r < block.rowTops.size(); ++r) {
            const QColor fill = faded(primary, r == 0 ? 0.065 : 0.015);
            painter->setPen(QPen(faded(primary, 0.07), cellBorder));
            painter->setBrush(fill);
            for (int c = 0; c < block.rowCells[r]; ++c) {
                const QRectF cell(origin.x() + c * cellBox - offset, origin.y() + block.rowTops[r], cellBox,
                                  block.rowHeights[r]);
                if (cell.right() < viewport.left() || cell.left() > viewport.right())
                    continue;
                painter->drawRect(
                    cell.adjusted(cellBorder / 2, cellBorder / 2, -cellBorder / 2, -cellBorder / 2));
            }
        }
        for (const PlacedText &text : block.texts) {
            if (text.rect.right() - offset < block.viewport.left() ||
                text.rect.left() - offset > block.viewport.right())
                continue;
            drawText(text, QPointF(-offset, 0));
        }
        painter->restore();
    } else if (block.kind == MarkdownBlock::Kind::Code) {
        painter->save();
        painter->setClipRect(block.viewport.translated(origin), Qt::IntersectClip);
        drawText(block.texts.front(), QPointF(-offset, 0));
        painter->restore();
    } else {
        for (const PlacedText &text : block.texts)
            drawText(text, QPointF());
    }
}

} // namespace MarkdownBlockPainter
