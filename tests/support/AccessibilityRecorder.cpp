/*
 * Takes over Qt's accessibility update handler and keeps a snapshot of each event that arrives.
 * The handler is a plain function without user data, so the static record reaches its instance
 * through current. Construction and destruction both swap the handler first and then put the focus
 * filter back on top.
 */
#include "support/AccessibilityRecorder.h"

#include "ui/FocusAnnouncements.h"

#include <QMetaEnum>
#include <QTest>

namespace {
AccessibilityRecorder *current = nullptr;
} // namespace

QString AccessibilityRecorder::Event::describe() const
{
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    // valueToKey gives null for a role the enum does not name; the number is shown then.
    const char *key = roles.valueToKey(role);
    return (key ? QString::fromLatin1(key) : QString::number(role)) + QLatin1Char(' ') + name;
}

AccessibilityRecorder::AccessibilityRecorder()
{
    Q_ASSERT(!current);
    current = this;
    // The recorder takes the platform's place: behind the application's own filter of focus
    // announcements when the application style installed it, so what is recorded is what a
    // screen reader hears.
    m_filtered = FocusAnnouncements::installed();
    // m_filtered must be read before this call, which displaces the filter's handler.
    m_displaced = QAccessible::installUpdateHandler(&AccessibilityRecorder::record);
    if (m_filtered)
        FocusAnnouncements::install();
}

AccessibilityRecorder::~AccessibilityRecorder()
{
    // With the filter installed, m_displaced is the filter's own handler. Restoring it and
    // installing again would put the filter on top of itself, so the handler is reset first.
    QAccessible::installUpdateHandler(m_filtered ? nullptr : m_displaced);
    if (m_filtered)
        FocusAnnouncements::install();
    current = nullptr;
}

bool AccessibilityRecorder::waitUntilActive()
{
    return QTest::qWaitFor([] { return QAccessible::isActive(); }, 60'000);
}

void AccessibilityRecorder::record(QAccessibleEvent *event)
{
    if (!current)
        return;
    Event seen;
    seen.type = event->type();
    seen.object = event->object();
    seen.child = event->child();
    // Without an interface the snapshot keeps its defaults: NoRole and empty texts.
    if (QAccessibleInterface *accessible = event->accessibleInterface()) {
        seen.role = accessible->role();
        seen.name = accessible->text(QAccessible::Name);
        seen.description = accessible->text(QAccessible::Description);
        seen.focused = accessible->state().focused;
    }
    current->m_events.append(seen);
}

QList<AccessibilityRecorder::Event> AccessibilityRecorder::focusEvents() const
{
    QList<Event> focus;
    for (const Event &event : m_events)
        if (event.type == QAccessible::Focus)
            focus.append(event);
    return focus;
}

QStringList AccessibilityRecorder::focusNames() const
{
    QStringList names;
    for (const Event &event : focusEvents())
        names.append(event.describe());
    return names;
}
