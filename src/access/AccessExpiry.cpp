#include "access/AccessExpiry.h"

#include "model/Durations.h"

#include <QTimer>
#include <algorithm>

using namespace std::chrono_literals;

namespace {
// Longest stretch between two readings of the wall clock: after the machine wakes, a passed
// deadline is noticed within this time even without an activation of the application.
constexpr auto checkInterval = 60s;
} // namespace

AccessExpiry::AccessExpiry(qint64 deadline, QObject *parent)
    : QObject(parent), m_deadline(deadline), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, this, &AccessExpiry::check);
}

void AccessExpiry::start()
{
    m_stopped = false;
    arm();
}

void AccessExpiry::stop()
{
    m_stopped = true;
    m_timer->stop();
}

void AccessExpiry::check()
{
    if (m_stopped)
        return;
    if (durations::wallClockMs() >= m_deadline) {
        stop();
        Q_EMIT expired();
        return;
    }
    arm();
}

void AccessExpiry::arm()
{
    const qint64 remaining = std::max<qint64>(0, m_deadline - durations::wallClockMs());
    const qint64 chunk = durations::scaled(checkInterval).count();
    // A timer at the deadline itself, or earlier to read the clock again; the clock, not the
    // timer, decides.
    m_timer->start(int(std::min(remaining, chunk)));
}
