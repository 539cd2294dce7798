#include "model/Conversation.h"

#include "model/Json.h"

QString agentOf(const QString &threadId)
{
    return threadId.startsWith(QLatin1String("claude:")) ? QStringLiteral("claude") : QStringLiteral("codex");
}

Conversation::Conversation(const QJsonObject &object)
    : raw(object), id(json::string(object, QStringLiteral("id"))),
      title(json::string(object, QStringLiteral("title"))),
      status(json::string(object, QStringLiteral("status"))),
      project(json::string(object, QStringLiteral("projectName")))
{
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
    if (agent() != QLatin1String("claude"))
        return true;
    return json::flag(raw, QStringLiteral("controllable")) && !json::flag(raw, QStringLiteral("desktop"));
}
