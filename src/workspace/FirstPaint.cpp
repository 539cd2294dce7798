/*
 * Watches a window as an event filter until its first Paint event, then queues the action with a
 * zero timer on the context and deletes itself.
 */
#include "workspace/FirstPaint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

FirstPaint::FirstPaint(QWidget *window, QObject *context, std::function<void()> action)
    : QObject(window), m_context(context), m_action(std::move(action))
{
    window->installEventFilter(this);
}

void FirstPaint::after(QWidget *window, QObject *context, std::function<void()> action)
{
    // Owned by the window, so it goes with a window that never paints.
    new FirstPaint(window, context, std::move(action));
}

bool FirstPaint::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || !m_action)
        return false;
    watched->removeEventFilter(this);
    if (m_context)
        QTimer::singleShot(0, m_context.data(), std::move(m_action));
    m_action = nullptr;
    deleteLater();
    return false;
}
