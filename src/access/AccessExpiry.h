#pragma once
// The end of one device's access grant, kept on the wall clock. A plain timer counts only the
// time the machine is awake, so a machine that slept past the deadline would go on showing the
// device's data; this one re-reads the wall clock at least once a minute, and at once when
// check() is called (the store does so when the machine wakes or the application becomes
// active), and reports `expired` (once) as soon as the deadline has passed. GUI thread only;
// owned by the store, which deletes it when the device is locked.

#include <QObject>

class QTimer;

class AccessExpiry : public QObject
{
    Q_OBJECT

public:
    // `deadline` in wall-clock milliseconds since 1970 (see durations::wallClockMs). Not armed
    // until start().
    AccessExpiry(qint64 deadline, QObject *parent = nullptr);

    qint64 deadline() const { return m_deadline; }
    bool active() const { return !m_stopped; }

    // Arms the timer; a deadline that has passed fires on the next turn of the event loop.
    void start();
    // Compares the wall clock with the deadline now: fires when it has passed, else re-arms.
    void check();
    void stop();

Q_SIGNALS:
    void expired();

private:
    void arm();

    qint64 m_deadline;
    bool m_stopped = true;
    QTimer *m_timer;
};
