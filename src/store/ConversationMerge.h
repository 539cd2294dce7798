#pragma once
// Turns a conversation payload from the relay (a full state or a revision delta) and the
// current state of that thread into the next state. Pure: the current state is never changed,
// and a refused payload throws RelayError with the message the user sees.

#include <QJsonObject>
#include <optional>

struct Snapshot;

class ConversationMerge
{
public:
    // The next snapshot of the thread; `current` may be null. A delta derives only the turns
    // it upserts and carries the current snapshot's other turns over. Safe to call on any
    // thread: it touches nothing but its arguments.
    static Snapshot apply(const QJsonObject &payload, const Snapshot *current);
    // The next conversation-state object alone, with the payload's sync record under "_sync".
    static QJsonObject mergedState(const QJsonObject &payload, const std::optional<QJsonObject> &current);
};
