#pragma once
// What screen readers are told, recorded in the test's own process while the recorder lives:
// every accessibility event the application lets through (after its own filter of focus
// announcements, `FocusAnnouncements`, when the application style installed it) comes here
// instead of going to the platform's bridge, with the role and name of what it is about, read as
// it arrives. The update handler that was there
// before is put back when the recorder goes.
//
// Qt hands out events only while accessibility is active: on the xcb platform with the desktop's
// accessibility bus, as `scripts/with-desktop.sh` runs a test (`RealDesktop.h`); `waitUntilActive`
// waits for the bridge to connect. GUI thread only; one recorder at a time.

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class AccessibilityRecorder
{
public:
    struct Event
    {
        QAccessible::Event type = QAccessible::InvalidEvent;
        QAccessible::Role role = QAccessible::NoRole;
        QString name;
        QString description;      // as it stood when the event came
        bool focused = false;     // whether it held the focus then
        QPointer<QObject> object; // the widget it was sent for (a part's owner), if any
        int child = -1;           // the part's index in the owner's interface, else -1
        // "<role> <name>", e.g. "Button 复制", as a failure message shows it.
        QString describe() const;
    };

    AccessibilityRecorder();
    ~AccessibilityRecorder();
    AccessibilityRecorder(const AccessibilityRecorder &) = delete;
    AccessibilityRecorder &operator=(const AccessibilityRecorder &) = delete;

    // Waits (patiently) until Qt's accessibility bridge is active; false when it never is.
    static bool waitUntilActive();

    QList<Event> events() const { return m_events; }
    QList<Event> focusEvents() const;
    // The focus events as "<role> <name>", in order.
    QStringList focusNames() const;
    void clear() { m_events.clear(); }

private:
    static void record(QAccessibleEvent *event);

    QList<Event> m_events;
    QAccessible::UpdateHandler m_displaced = nullptr;
    bool m_filtered = false;
};
