#include "model/Durations.h"

#include <QDateTime>

#include <atomic>
#include <cmath>

namespace durations {

static std::atomic<double> g_scale{1.0};
static std::atomic<qint64> g_wallClockOffset{0};

void setScale(double factor)
{
    g_scale.store(factor > 0 ? factor : 1.0);
}

double scale()
{
    return g_scale.load();
}

std::chrono::milliseconds scaled(std::chrono::milliseconds value)
{
    if (value.count() <= 0)
        return std::chrono::milliseconds(0);
    const double ms = std::ceil(double(value.count()) * g_scale.load());
    return std::chrono::milliseconds(qMax<qint64>(1, qint64(ms)));
}

qint64 wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch() + g_wallClockOffset.load();
}

void advanceWallClock(std::chrono::milliseconds by)
{
    g_wallClockOffset.fetch_add(by.count());
}

} // namespace durations
