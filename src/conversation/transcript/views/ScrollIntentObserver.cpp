/*
 * A filter on the application object runs each event through a chain of tests and calls the
 * callback for a vertical wheel turn over the watched widget. The last reported event is kept to
 * drop repeats, and every path returns false.
 */
#include "conversation/transcript/views/ScrollIntentObserver.h"

#include <QApplication>
#include <QWheelEvent>

ScrollIntentObserver::ScrollIntentObserver(QWidget *watched, std::function<void(bool)> onScroll,
                                           QObject *parent)
    : QObject(parent), m_watched(watched), m_onScroll(std::move(onScroll))
{
    qApp->installEventFilter(this);
}

ScrollIntentObserver::~ScrollIntentObserver()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool ScrollIntentObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel || !watched->isWidgetType() || !m_watched || !m_watched->isVisible())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (widget->window() != m_watched->window())
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    // Touchpads may give pixels, while a plain wheel gives only angle steps. Only the sign is
    // used, so the units need not match.
    int delta = wheel->pixelDelta().y();
    if (delta == 0)
        delta = wheel->angleDelta().y();
    if (delta == 0)
        return false;
    const QPointF global = wheel->globalPosition();
    if (!m_watched->rect().contains(m_watched->mapFromGlobal(global).toPoint()))
        return false;
    // A zero timestamp identifies nothing, so such events are never taken for repeats.
    if (wheel->timestamp() != 0 && wheel->timestamp() == m_lastTimestamp && global == m_lastPosition &&
        wheel->angleDelta() == m_lastDelta)
        return false;
    m_lastTimestamp = wheel->timestamp();
    m_lastPosition = global;
    m_lastDelta = wheel->angleDelta();
    if (m_onScroll)
        m_onScroll(delta > 0);
    return false;
}
