#include "conversation/transcript/views/TranscriptScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

TranscriptScrollBar::TranscriptScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) {}

void TranscriptScrollBar::sliderChange(SliderChange change)
{
    const bool values =
        change == SliderRangeChange || change == SliderValueChange || change == SliderStepsChange;
    if (!values || !isVisible() || m_painted.isEmpty()) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (m_comparing || shown() == m_painted)
        return;
    // Posted at the normal priority, the comparison runs before the frame's paint, which Qt posts
    // at a low one, and after the rest of the pass that changed the values.
    m_comparing = true;
    QMetaObject::invokeMethod(this, &TranscriptScrollBar::compare, Qt::QueuedConnection);
}

void TranscriptScrollBar::compare()
{
    m_comparing = false;
    if (shown() != m_painted)
        update();
}

void TranscriptScrollBar::paintEvent(QPaintEvent *event)
{
    QScrollBar::paintEvent(event);
    m_painted = shown();
}

QList<int> TranscriptScrollBar::shown() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    return {handle.x(),           handle.y(),           handle.width(), handle.height(),
            value() == minimum(), value() == maximum(), width(),        height()};
}
