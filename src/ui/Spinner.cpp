/*
 * A timer advances a step counter and asks for a repaint, and painting derives each spoke's
 * opacity from that counter alone. Showing and hiding start and stop the timer without resetting
 * the step, so the turn resumes where it paused.
 */
#include "ui/Spinner.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>

namespace {
constexpr int spokes = 12;
constexpr int frameMs = 80; // one spoke per frame: a full turn in about a second
} // namespace

Spinner::Spinner(int diameter, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_timer(new QTimer(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(frameMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

QSize Spinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.5;
    const qreal thickness = qMax(1.5, side / 9.0);
    QColor colour = Theme::primary(palette());
    // Adding the spoke count before the modulo keeps the age from going negative: at step 0, spoke
    // 11 gets (0 - 11 + 12) % 12 = 1, just behind the leader.
    for (int i = 0; i < spokes; ++i) {
        // The leading spoke is the darkest; the others fade behind it.
        const int age = (m_step - i + spokes) % spokes;
        colour.setAlphaF(0.85 * (1.0 - age / qreal(spokes)) + 0.1);
        painter.setPen(QPen(colour, thickness, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 360.0 / spokes);
        // The round cap reaches half a thickness past the line's end, so the line stops short by
        // that much to stay inside the widget.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
        painter.restore();
    }
}
