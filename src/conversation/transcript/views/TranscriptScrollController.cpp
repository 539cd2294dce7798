#include "conversation/transcript/views/TranscriptScrollController.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QtMath>

TranscriptScrollController::TranscriptScrollController(QObject *parent) : QObject(parent) {}

void TranscriptScrollController::attach(QAbstractScrollArea *area, std::function<qreal()> contentHeight)
{
    if (!area || area == m_area)
        return;
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    if (m_viewport)
        m_viewport->removeEventFilter(this);
    m_area = area;
    m_viewport = area->viewport();
    m_contentHeight = std::move(contentHeight);
    QScrollBar *scrollBar = area->verticalScrollBar();
    m_connections << connect(scrollBar, &QScrollBar::rangeChanged, this, [this] { scheduleLatest(); });
    m_connections << connect(scrollBar, &QScrollBar::valueChanged, this, [this] { scheduleLatest(); });
    area->viewport()->installEventFilter(this);
    scheduleLatest();
}

bool TranscriptScrollController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && m_viewport && watched == m_viewport)
        scheduleLatest();
    return QObject::eventFilter(watched, event);
}

void TranscriptScrollController::scheduleLatest()
{
    if ((!following && !prepend) || m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &TranscriptScrollController::runPass, Qt::QueuedConnection);
}

void TranscriptScrollController::runPass()
{
    m_scheduled = false;
    // Decided now, not when asked: a change made after the request wins.
    if (prepend) {
        preservePrepend();
        Q_EMIT passed(true);
    } else if (following) {
        latest();
        Q_EMIT passed(false);
    }
}

QScrollBar *TranscriptScrollController::bar() const
{
    return m_area ? m_area->verticalScrollBar() : nullptr;
}

qreal TranscriptScrollController::contentHeight() const
{
    if (!m_area)
        return 0;
    if (m_contentHeight)
        return m_contentHeight();
    return bar()->maximum() + viewportHeight();
}

qreal TranscriptScrollController::offset() const
{
    return bar() ? bar()->value() : 0;
}

qreal TranscriptScrollController::viewportHeight() const
{
    return m_area ? m_area->viewport()->height() : 0;
}

void TranscriptScrollController::latest()
{
    if (!m_area)
        return;
    const qreal target = qMax<qreal>(contentHeight() - viewportHeight(), 0);
    if (qAbs(offset() - target) <= tolerance)
        return;
    scrollTo(target);
}

void TranscriptScrollController::preservePrepend()
{
    if (!prepend || !m_area)
        return;
    const qreal growth = contentHeight() - prepend->height;
    adjust(prepend->y + growth - offset());
}

void TranscriptScrollController::adjust(qreal delta)
{
    if (!m_area)
        return;
    const qreal limit = contentHeight() - viewportHeight();
    scrollTo(qMax<qreal>(qMin(offset() + delta, limit), 0));
}

void TranscriptScrollController::recordPrepend()
{
    if (m_area)
        prepend = Prepend{contentHeight(), offset()};
}

void TranscriptScrollController::scrollTo(qreal y)
{
    QScrollBar *scrollBar = bar();
    // The range may lag behind the content by one layout; never leave it short of the target.
    const int target = qRound(y);
    if (target > scrollBar->maximum())
        scrollBar->setMaximum(target);
    scrollBar->setValue(target);
}
