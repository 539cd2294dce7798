/*
 * Fills a rounded rectangle with the palette's text colour at the given alpha, restoring the
 * painter afterwards so antialiasing does not carry into the caller's drawing.
 */
#include "ui/TintedCard.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tintedCard {

void paint(QPainter &painter, const QRectF &rect, const QPalette &palette, double alpha, double radius)
{
    QColor fill = Theme::primary(palette);
    fill.setAlphaF(alpha);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fill);
    painter.restore();
}

} // namespace tintedCard
