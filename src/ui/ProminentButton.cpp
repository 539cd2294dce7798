/*
 * Paints a push button entirely by hand as a rounded, filled face with centred text, while
 * QPushButton keeps handling input. The size hint is computed from the same font and paddings,
 * without asking the style.
 */
#include "ui/ProminentButton.h"

#include "ui/FocusRing.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace {
constexpr qreal cornerRadius = 6;
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 5;
} // namespace

ProminentButton::ProminentButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    // The filled face shows no focus of its own: the keyboard's focus gets the ring every button
    // has.
    FocusRing::request(this);
}

QSize ProminentButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * horizontalPadding,
            metrics.height() + 2 * verticalPadding + 4};
}

void ProminentButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Taken from the Active group, so the face keeps its colours when the window is inactive.
    QColor fill = palette().color(QPalette::Active, QPalette::Highlight);
    QColor ink = palette().color(QPalette::Active, QPalette::HighlightedText);
    if (!isEnabled()) {
        fill.setAlphaF(0.3);
    } else if (isDown()) {
        // Pressed is tested before hover, since the pointer is usually over a pressed button. A
        // fill of lightness 100 is lightened; one of 200 is darkened.
        fill = fill.lightness() < 128 ? fill.lighter(160) : fill.darker(115);
    } else if (underMouse()) {
        fill = fill.lightness() < 128 ? fill.lighter(130) : fill.darker(107);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
