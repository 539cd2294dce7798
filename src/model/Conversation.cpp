/*
 * Lifts the list fields out of a thread object once, while the flags are looked up in the kept
 * `raw`, so changing `raw` later alters the flags but not the fields.
 */
#include "model/Conversation.h"

#include "model/Json.h"

Conversation::Conversation(const QJsonObject &object)
    : raw(object), id(json::string(object, QStringLiteral("id"))),
      title(json::string(object, QStringLiteral("title"))),
      status(threadStatusOf(object)),
      project(json::string(object, QStringLiteral("projectName")))
{
    // Only the field gets the placeholder; `raw` keeps what was received.
    if (title.isEmpty())
        title = QStringLiteral("未命名会话");
}

bool Conversation::unread() const
{
    return json::flag(raw, QStringLiteral("hasUnreadTurn"));
}

bool Conversation::pinned() const
{
    return json::flag(raw, QStringLiteral("is_pinned"));
}

bool Conversation::canManage() const
{
    if (agent() != Agent::Claude)
        return true;
    return json::flag(raw, QStringLiteral("controllable")) && !json::flag(raw, QStringLiteral("desktop"));
}
