#pragma once
// One thread row of a thread list. Keeps the whole thread object in `raw` and lifts the few
// keys every list needs; the derived flags are read from `raw` on each access.

#include "model/Agent.h"
#include "model/ThreadStatus.h"

#include <QJsonObject>
#include <QString>

struct Conversation
{
    QJsonObject raw;
    QString id;
    QString title;
    ThreadStatus status = ThreadStatus::Unknown;
    QString project;

    explicit Conversation(const QJsonObject &object = {});

    bool unread() const;
    bool pinned() const;
    // Codex threads can always be managed; Claude threads only when controllable and not
    // owned by the desktop app.
    bool canManage() const;
    Agent agent() const { return agentOfThread(id); }

    bool operator==(const Conversation &) const = default;
};
