/*
 * Sizes the button once from its arrow and padding, then paints all of it by hand without
 * QToolButton's drawing, reading hover, focus and palette at each paint.
 */
#include "conversation/transcript/views/TranscriptBottomButton.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QPainter>

namespace {

constexpr int padding = 9;
constexpr int symbolSize = 12;

} // namespace

TranscriptBottomButton::TranscriptBottomButton(QWidget *parent) : QToolButton(parent)
{
    setToolTip(QStringLiteral("回到底部"));
    setAccessibleName(QStringLiteral("回到底部"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // 12 + 2 * 9 gives a square of 30.
    const int side = symbolSize + 2 * padding;
    setFixedSize(side, side);
}

void TranscriptBottomButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side: the 1 wide outline is centred on the edge from 0.5 to 29.5, so
    // it fills 0 to 30 and is not clipped.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Theme::windowBackground(palette());
    fill.setAlphaF(underMouse() ? 0.98 : 0.88);
    painter.setBrush(fill);
    painter.setPen(QPen(hasFocus() ? Theme::accent(palette()) : Theme::quaternary(palette()), 1));
    painter.drawEllipse(circle);
    const QPixmap symbol = Icons::pixmap(QStringLiteral("arrow.down"), QSize(symbolSize, symbolSize),
                                         Theme::primary(palette()), devicePixelRatioF());
    painter.drawPixmap(padding, padding, symbol);
}
