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
    // The next conversation-state object, with the payload's sync record under "_sync".
    static QJsonObject mergedState(const QJsonObject &payload, const std::optional<QJsonObject> &current);
    // The next snapshot of the thread; `current` may be null.
    static Snapshot apply(const QJsonObject &payload, const Snapshot *current);
};
