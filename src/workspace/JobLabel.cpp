/*
 * Turns a job's JSON record into one progress line and picks the record a row shows. The text is
 * decided in a fixed order: a wait for approval, then a countdown to the estimated end, then the
 * time elapsed since the start. Record times are in milliseconds and the clock is in seconds, so
 * both times are divided by 1000 before the subtraction.
 */
#include "workspace/JobLabel.h"

#include "model/Json.h"
#include "store/Store.h"

#include <QDateTime>
#include <cmath>

namespace joblabel {

namespace {
// Milliseconds since 1970 of the latest date a calendar here represents (±100,000,000 days);
// a relay time beyond it is treated as absent rather than converted.
constexpr double maxMilliseconds = 8.64e15;

std::optional<double> time(const QJsonObject &record, const QString &key)
{
    const std::optional<double> value = json::number(record, key);
    if (!value || std::fabs(*value) > maxMilliseconds)
        return std::nullopt;
    return value;
}

QString verbOf(const QString &action)
{
    if (action == QLatin1String("archive"))
        return QStringLiteral("归档");
    if (action == QLatin1String("unarchive"))
        return QStringLiteral("恢复");
    return QStringLiteral("处理");
}
} // namespace

QString text(const QJsonObject &record, double nowSeconds)
{
    const QString verb = verbOf(json::string(record, QStringLiteral("action")));
    if (json::string(record, QStringLiteral("phase")) == QLatin1String("approval"))
        return Store::awaitingApprovalText;
    if (const auto end = time(record, QStringLiteral("estimateEndAt"))) {
        // Rounded up, so a partly used second still counts: an end at 90500 ms with the clock at
        // 88.2 s leaves 2.3, shown as 3. Zero or less reads as overdue.
        const double remaining = std::ceil(*end / 1000.0 - nowSeconds);
        if (remaining < 1)
            return verb + QStringLiteral("中 · 已超预计");
        return verb + QStringLiteral("中 · 预计剩余 ") + QString::number(qint64(remaining)) +
               QStringLiteral(" 秒");
    }
    // Without a usable start the job counts as starting now and shows 0 seconds.
    const double start = time(record, QStringLiteral("startedAt")).value_or(nowSeconds * 1000.0);
    // A start ahead of the local clock comes out negative here and is clamped to 0 below.
    const double elapsed = std::trunc(nowSeconds - start / 1000.0);
    return QStringLiteral("正在") + verb + QStringLiteral(" · 已用 ") +
           QString::number(qint64(std::max(0.0, elapsed))) + QStringLiteral(" 秒");
}

QString text(const QJsonObject &record)
{
    return text(record, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

std::optional<QJsonObject> record(const QHash<QString, QJsonObject> &jobs, const Conversation &row,
                                  const QString &device)
{
    const auto job = jobs.constFind(device + QLatin1Char('|') + row.id);
    if (job != jobs.constEnd())
        return *job;
    const QJsonValue management = row.raw.value(QStringLiteral("management"));
    if (management.isObject())
        return management.toObject();
    return std::nullopt;
}

} // namespace joblabel
