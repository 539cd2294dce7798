#include "conversation/markdown/views/MarkdownBlockPainter.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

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

} // namespace

void paint(QPainter *painter, const BlockLayout &block, const QPointF &origin, qreal offset, bool copied,
           const QPalette &palette, const Selection &selection)
{
    const bool selecting = selection.fromPiece >= 0;
    const auto drawText = [&](const PlacedText &text, const QPointF &shift) {
        QList<QTextLayout::FormatRange> selections;
        if (selecting && text.piece >= 0 && text.piece >= selection.fromPiece &&
            text.piece <= selection.toPiece) {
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
        text.layout->draw(painter, origin + shift + text.position, selections);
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
