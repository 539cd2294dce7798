/*
 * Holds two factors and a clock offset in process-wide atomics, so threads may read them while
 * another changes them.
 */
#include "model/Durations.h"

#include <QDateTime>

#include <atomic>
#include <cmath>

namespace durations {

static std::atomic<double> g_scale{1.0};
static std::atomic<double> g_limitScale{1.0};
static std::atomic<qint64> g_wallClockOffset{0};

void setScale(double factor)
{
    setScale(factor, factor);
}

void setScale(double timers, double limits)
{
    // A zero, negative or NaN factor fails the comparison and becomes 1.0.
    g_scale.store(timers > 0 ? timers : 1.0);
    g_limitScale.store(limits > 0 ? limits : 1.0);
}

double scale()
{
    return g_scale.load();
}

static std::chrono::milliseconds multiplied(std::chrono::milliseconds value, double factor)
{
    if (value.count() <= 0)
        return std::chrono::milliseconds(0);
    // Rounding up keeps short waits from vanishing: at 0.01, 250 ms becomes 3 and 5 ms becomes 1.
    const double ms = std::ceil(double(value.count()) * factor);
    return std::chrono::milliseconds(qMax<qint64>(1, qint64(ms)));
}

std::chrono::milliseconds scaled(std::chrono::milliseconds value)
{
    return multiplied(value, g_scale.load());
}

std::chrono::milliseconds scaledLimit(std::chrono::milliseconds value)
{
    return multiplied(value, g_limitScale.load());
}

qint64 wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch() + g_wallClockOffset.load();
}

void advanceWallClock(std::chrono::milliseconds by)
{
    // Advances add up, so two calls of one hour put the clock two hours ahead.
    g_wallClockOffset.fetch_add(by.count());
}

} // namespace durations
