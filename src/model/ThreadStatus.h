#pragma once
// A thread's run state, read once at the model edge from the service's "status" text, as
// `Agent` is read from its wire names. Only "active" (the agent is working on a turn) and
// "idle" mean something to the client; any other text, the empty one included, is Unknown.

#include <QJsonObject>
#include <QString>

enum class ThreadStatus { Unknown, Idle, Active };

ThreadStatus threadStatusFromWire(const QString &text);
// The run state an object from the service (a thread row, a conversation state) names in its
// "status" key.
ThreadStatus threadStatusOf(const QJsonObject &object);
