#include "model/Agent.h"

// The names are returned as literals, not kept in shared statics, so that a static constant of
// another file may be built from them safely.

Agent agentOfThread(const QString &threadId)
{
    return threadId.startsWith(QLatin1String("claude:")) ? Agent::Claude : Agent::Codex;
}

QString wireName(Agent agent)
{
    return agent == Agent::Claude ? QStringLiteral("claude") : QStringLiteral("codex");
}

std::optional<Agent> agentFromWire(const QString &name)
{
    if (name == QLatin1String("codex"))
        return Agent::Codex;
    if (name == QLatin1String("claude"))
        return Agent::Claude;
    return std::nullopt;
}

QString displayName(Agent agent)
{
    return agent == Agent::Claude ? QStringLiteral("Claude") : QStringLiteral("Codex");
}
