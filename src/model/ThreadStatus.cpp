/*
 * Maps the service's status text to a ThreadStatus by exact comparison, so "Active" with a capital
 * letter already gives Unknown.
 */
#include "model/ThreadStatus.h"

#include "model/Json.h"

ThreadStatus threadStatusFromWire(const QString &text)
{
    if (text == QLatin1String("active"))
        return ThreadStatus::Active;
    if (text == QLatin1String("idle"))
        return ThreadStatus::Idle;
    return ThreadStatus::Unknown;
}

ThreadStatus threadStatusOf(const QJsonObject &object)
{
    return threadStatusFromWire(json::string(object, QStringLiteral("status")));
}
