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

void TranscriptScrollController::setFollowing(bool following)
{
    m_following = following;
    m_away = false;
    if (following) {
        m_prepend.reset();
        m_anchor.reset();
        scheduleLatest();
    }
}

void TranscriptScrollController::moveAway()
{
    if (m_following)
        m_away = true;
}

void TranscriptScrollController::olderPageRequested(const MessagePositions &positions)
{
    m_following = false;
    recordPrepend();
    m_pageEnded = m_pageArrived = false;
    m_anchor = TranscriptAnchor::capture(positions);
}

void TranscriptScrollController::setPageLoading(bool loading)
{
    if (m_pageLoading && !loading)
        m_pageEnded = true;
    m_pageLoading = loading;
}

void TranscriptScrollController::contentArrived()
{
    m_away = false;
    if (m_prepend)
        m_pageArrived = true;
}

void TranscriptScrollController::positionsReported(const MessagePositions &positions, bool pageLoading)
{
    // The anchored block holds the place from here (the layout keeps it where it stood); the
    // record of the content before the page is no longer needed.
    if (!m_following && m_anchor && positions.contains(m_anchor->id) && !pageLoading)
        m_prepend.reset();
}

void TranscriptScrollController::releaseAnchor()
{
    m_anchor.reset();
    m_prepend.reset();
    m_pageEnded = m_pageArrived = false;
}

void TranscriptScrollController::reset()
{
    releaseAnchor();
    m_following = true;
    m_away = false;
}

void TranscriptScrollController::scheduleLatest()
{
    if ((!keepsEnd() && !m_prepend) || m_scheduled)
        return;
    m_scheduled = true;
    QMetaObject::invokeMethod(this, &TranscriptScrollController::runPass, Qt::QueuedConnection);
}

void TranscriptScrollController::runPass()
{
    m_scheduled = false;
    // Decided now, not when asked: a change made after the request wins.
    if (m_prepend) {
        preservePrepend();
        Q_EMIT passed(true);
        // The page has landed and this pass applied the record: the record would only pull every
        // later scroll back. The anchored block, if one was taken, goes on holding the place until
        // the reader scrolls, so heights corrected later above it never move it.
        if (m_pageEnded && m_pageArrived) {
            m_prepend.reset();
            m_pageEnded = m_pageArrived = false;
        }
    } else if (keepsEnd()) {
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
    if (!m_prepend || !m_area)
        return;
    const qreal growth = contentHeight() - m_prepend->height;
    adjust(m_prepend->y + growth - offset());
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
        m_prepend = Prepend{contentHeight(), offset()};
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
