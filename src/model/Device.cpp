/*
 * Copies each key into its field on its own, with no check across them: pin flags that contradict
 * each other are kept as received.
 */
#include "model/Device.h"

#include "model/Json.h"

Device::Device(const QJsonObject &object)
    : id(json::string(object, QStringLiteral("id"))), name(json::string(object, QStringLiteral("name"))),
      role(json::string(object, QStringLiteral("role"))),
      online(json::flag(object, QStringLiteral("online"))),
      pinConfigured(json::flag(object, QStringLiteral("pinConfigured"))),
      pinUnlocked(json::flag(object, QStringLiteral("pinUnlocked"))),
      pinResumeAvailable(json::flag(object, QStringLiteral("pinResumeAvailable")))
{
}
