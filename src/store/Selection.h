#pragma once
// What the user has open: a computer, an agent on it, and one of its threads or the new-chat
// composer with the thread it was started from. One value, owned by the store; parts and calls
// are handed it. Its generation is renewed by every change of what is open, so a copy taken
// before a suspension tells whether the selection it was made for still stands (sameAs).

#include "model/Agent.h"

#include <QString>
#include <QUuid>
#include <optional>

struct Selection
{
    std::optional<QString> device;
    Agent agent = Agent::Codex;
    std::optional<QString> thread;
    bool creating = false;                  // the new-chat composer is shown instead of a thread
    std::optional<QString> sourceThread;    // the thread open when the new chat began
    QUuid generation = QUuid::createUuid(); // renewed by every change of what is open

    // The key the composer's draft is filed under (StoreKeys::draftKey).
    QString draftKey() const;
    // The key of the open conversation (StoreKeys::conversationKey of device and thread).
    QString conversationKey() const;
    // Whether `thread` of `device` is the thread open here.
    bool opens(const QString &device, const QString &thread) const
    {
        return this->device == device && this->thread == thread;
    }
    // Whether this selection still stands where `captured` was taken: nothing has been chosen
    // since, on any of its parts.
    bool sameAs(const Selection &captured) const { return generation == captured.generation; }
    // Whether the same agent of the same computer is selected as in `captured`, whatever
    // thread is open (what projects, models and the history belong to).
    bool sameAgentAs(const Selection &captured) const
    {
        return device == captured.device && agent == captured.agent;
    }
};
