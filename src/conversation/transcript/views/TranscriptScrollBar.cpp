#include "conversation/transcript/views/TranscriptScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

TranscriptScrollBar::TranscriptScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) {}

void TranscriptScrollBar::sliderChange(SliderChange change)
{
    if ((change == SliderRangeChange || change == SliderValueChange) && isVisible() && !m_painted.isEmpty() &&
        shown() == m_painted)
        return;
    QScrollBar::sliderChange(change);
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
