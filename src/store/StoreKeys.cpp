/*
 * Builds the store's "|"-joined keys by plain concatenation and reads the device back out of them;
 * nothing is escaped, so the reading side relies on device ids that hold no "|".
 */
#include "store/StoreKeys.h"

#include <QStringList>

QString StoreKeys::draftKey(const std::optional<QString> &device, Agent agent,
                            const std::optional<QString> &thread, bool creating)
{
    const QString last = creating ? QStringLiteral("new") : thread.value_or(QString());
    return device.value_or(QString()) + QLatin1Char('|') + wireName(agent) + QLatin1Char('|') + last;
}

QString StoreKeys::conversationKey(const std::optional<QString> &device, const std::optional<QString> &thread)
{
    return device.value_or(QString()) + QLatin1Char('|') + thread.value_or(QString());
}

QString StoreKeys::devicePart(const QString &conversationKey)
{
    // Skipping empty parts leaves no pieces at all for "|" or "", hence the check before first();
    // "d1|t1" gives "d1".
    const QStringList pieces = conversationKey.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first();
}

bool StoreKeys::belongsTo(const QString &conversationKey, const QString &device)
{
    // The separator belongs to the prefix, so device "d1" does not claim the key "d12|t1".
    return conversationKey.startsWith(device + QLatin1Char('|'));
}

QJsonObject StoreKeys::subscribeFields(const QString &device, const QString &thread)
{
    // The newest page of a thread in one subscription.
    constexpr int pageSize = 40;
    return QJsonObject{{QStringLiteral("deviceId"), device},
                       {QStringLiteral("threadId"), thread},
                       {QStringLiteral("syncVersion"), 1},
                       {QStringLiteral("pageSize"), pageSize}};
}
