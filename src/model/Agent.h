#pragma once
// The agent a thread belongs to. This file is the one place that knows how agents are named:
// their names on the wire ("codex", "claude", in requests, lists, snapshots and draft keys),
// how a thread id names its agent, and how an agent is shown. Everything else holds an Agent.

#include <QString>
#include <optional>

enum class Agent { Codex, Claude };

// Claude for ids beginning with "claude:" (case as written), Codex for every other id.
Agent agentOfThread(const QString &threadId);
// "codex" or "claude".
QString wireName(Agent agent);
// The agent of an exact wire name; any other text (another case, empty, unknown) is none.
std::optional<Agent> agentFromWire(const QString &name);
// "Codex" or "Claude".
QString displayName(Agent agent);
