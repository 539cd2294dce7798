#pragma once
// The quiet card behind a group of rows (a tool run, a download, a computer's settings): a
// rounded rectangle of the text colour at a low opacity, so it follows the light and dark
// palettes without a colour of its own.

class QRectF;
class QPainter;
class QPalette;

namespace tintedCard {
// Fills `rect` with the palette's text colour at `alpha`, corners of `radius` points.
void paint(QPainter &painter, const QRectF &rect, const QPalette &palette, double alpha, double radius);
} // namespace tintedCard
