/*
 * Turns a usage reply into validated quota windows and formats them as menu text. parse() drops
 * bad entries one by one, and the text methods rely on the ranges it enforces, above all when they
 * convert doubles to integers.
 */
#include "extras/UsageWindow.h"

#include "model/Json.h"

#include <QLocale>
#include <cmath>

namespace {
constexpr double minutesPerDay = 1440;
constexpr double minutesPerHour = 60;
// The first double too large for qint64; parse() rejects it and anything above, which keeps the
// conversion in whole() defined.
constexpr double minutesLimit = 9223372036854775808.0; // 2^63
// Seconds since 1970 of the latest reset time taken: far beyond any real quota, and well
// inside what a date-time holds, so the conversion below is always defined.
constexpr double latestResetSeconds = 8.64e12;

QString whole(double value)
{
    return QString::number(qint64(std::trunc(value)));
}
} // namespace

QList<UsageWindow> UsageWindow::parse(const QJsonObject &result, const QDateTime &now)
{
    QList<UsageWindow> windows;
    const QJsonValue usage = result.value(QStringLiteral("usage"));
    if (!usage.isObject())
        return windows;
    const QJsonValue list = usage.toObject().value(QStringLiteral("windows"));
    if (!list.isArray())
        return windows;
    const QList<QJsonObject> entries = json::rows(usage.toObject(), QStringLiteral("windows"));
    if (entries.isEmpty())
        return windows;
    // Kept in fractional seconds, the unit in which resetsAt is compared.
    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    for (qsizetype position = 0; position < entries.size(); ++position) {
        const QJsonObject &entry = entries.at(position);
        const auto used = json::number(entry, QStringLiteral("usedPercent"));
        const auto minutes = json::number(entry, QStringLiteral("windowDurationMins"));
        const auto resets = json::number(entry, QStringLiteral("resetsAt"));
        if (!used || *used < 0 || *used > 100)
            continue;
        if (!minutes || *minutes <= 0 || *minutes >= minutesLimit)
            continue;
        if (!resets || *resets <= nowSeconds || *resets > latestResetSeconds)
            continue;
        // The reply gives the share used, and the window stores the share left: 37.5 used becomes
        // 62.5 remaining. Seconds become whole milliseconds, rounded down.
        windows.append({position, 100 - *used, *minutes,
                        QDateTime::fromMSecsSinceEpoch(qint64(std::floor(*resets * 1000)), Qt::UTC)});
    }
    return windows;
}

QString UsageWindow::period() const
{
    // The largest unit that divides the length exactly wins: 10080 minutes give 7 days, 300 give 5
    // hours, while 1500 are no whole number of days and give 25 hours. Any other length is shown
    // in minutes with its fraction cut off.
    if (std::fmod(minutes, minutesPerDay) == 0)
        return whole(minutes / minutesPerDay) + QStringLiteral(" 天额度");
    if (std::fmod(minutes, minutesPerHour) == 0)
        return whole(minutes / minutesPerHour) + QStringLiteral(" 小时额度");
    return whole(minutes) + QStringLiteral(" 分钟额度");
}

QString UsageWindow::percentText(double value)
{
    // Rounding comes before the whole-number test, so 99.96 becomes 100 and prints without a
    // decimal, while 62.46 prints with one, as 62.5.
    const double rounded = std::round(value * 10) / 10;
    const QLocale locale;
    if (rounded == std::trunc(rounded))
        return locale.toString(qint64(rounded)) + QLatin1Char('%');
    return locale.toString(rounded, 'f', 1) + QLatin1Char('%');
}

QString UsageWindow::windowLine() const
{
    return period() + QStringLiteral(" · 剩余 ") + percentText(remaining);
}

QString UsageWindow::resetLine() const
{
    // The stored time is UTC and is converted to local time only for display.
    return QStringLiteral("重置：") + QLocale().toString(resetsAt.toLocalTime(), QLocale::ShortFormat);
}

QString UsageWindow::summaryLine(const QList<UsageWindow> &windows)
{
    if (windows.isEmpty())
        return {};
    const UsageWindow *lowest = &windows.first();
    // The strict comparison keeps the earlier window when two have the same share left.
    for (const UsageWindow &window : windows)
        if (window.remaining < lowest->remaining)
            lowest = &window;
    return QStringLiteral("使用情况 · 剩余 ") + percentText(lowest->remaining);
}
