/*
 * Keeps the last accepted thread list of each device and decides which later list may replace it.
 * A fetch passes through startFetch(), which notes the device's version, then land(), which takes
 * the reply if that version still stands, then finish(), without which the device could not be
 * fetched again. Edits of a row bump the version first, then change the stored rows in place.
 */
#include "store/ThreadCatalogue.h"

#include "model/Json.h"

#include <QJsonArray>
#include <algorithm>

QList<Conversation> ThreadCatalogue::threadRows(const QJsonObject &payload)
{
    QList<Conversation> rows;
    QSet<QString> seen;
    for (const QJsonObject &row : json::rows(payload, QStringLiteral("threads"))) {
        Conversation thread(row);
        if (thread.id.isEmpty() || seen.contains(thread.id))
            continue;
        seen.insert(thread.id);
        rows.append(std::move(thread));
    }
    return rows;
}

QList<Conversation> ThreadCatalogue::accept(const QString &device, const QJsonObject &payload)
{
    const QList<Conversation> rows = threadRows(payload);
    m_rows.insert(device, rows);
    QList<Agent> agents;
    for (const QString &name : json::strings(payload, QStringLiteral("providers")))
        if (const std::optional<Agent> agent = agentFromWire(name))
            agents.append(*agent);
    // An empty array is taken at its word and leaves the device without agents; a missing or
    // non-array value, or names of which none is known, gives Codex.
    const QJsonValue providers = payload.value(QStringLiteral("providers"));
    if (!providers.isArray() || (agents.isEmpty() && !providers.toArray().isEmpty()))
        agents = QList<Agent>{Agent::Codex};
    m_agents.insert(device, agents);
    m_more.insert(device, json::flag(payload, QStringLiteral("hasMore")));
    return rows;
}

QJsonObject ThreadCatalogue::Fetch::fields() const
{
    QJsonObject fields;
    fields.insert(QStringLiteral("deviceId"), device);
    fields.insert(QStringLiteral("limit"), limit);
    return fields;
}

std::optional<ThreadCatalogue::Fetch> ThreadCatalogue::startFetch(const QString &device, bool more)
{
    if (m_loading.contains(device))
        return std::nullopt;
    m_loading.insert(device);
    // The right side is evaluated first, so pageSize() still answers 15 for a new device before
    // operator[] inserts its entry: 15 becomes 30, and 195 becomes 200, not 210.
    if (more)
        m_pageSizes[device] = std::min(pageSize(device) + pageStep, largestPage);
    return Fetch{device, pageSize(device), version(device)};
}

std::optional<QList<Conversation>> ThreadCatalogue::land(const Fetch &fetch, const QJsonObject &reply,
                                                         bool stillWanted)
{
    if (!stillWanted || version(fetch.device) != fetch.version)
        return std::nullopt;
    return accept(fetch.device, reply);
}

bool ThreadCatalogue::removeThread(const QString &device, const QString &thread)
{
    // A list sent before the removal still holds the thread; bumping the version drops it.
    invalidate(device);
    auto found = m_rows.find(device);
    return found != m_rows.end() &&
           found->removeIf([&](const Conversation &row) { return row.id == thread; }) > 0;
}

bool ThreadCatalogue::updateThread(const QString &device, const QString &thread, const QJsonObject &values)
{
    invalidate(device);
    auto found = m_rows.find(device);
    if (found == m_rows.end())
        return false;
    for (Conversation &row : *found) {
        if (row.id != thread)
            continue;
        // Rebuilt from the raw object, so that fields `values` does not name survive the merge.
        QJsonObject merged = row.raw;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            if (it.key() != QLatin1String("id"))
                merged.insert(it.key(), it.value());
        row = Conversation(merged);
    }
    return true;
}

bool ThreadCatalogue::forget(const QString &device)
{
    // Added, not joined with ||, which would skip the agents once rows were removed.
    return m_rows.remove(device) + m_agents.remove(device) > 0;
}

bool ThreadCatalogue::forgetExcept(const QSet<QString> &devices)
{
    const auto vanished = [&](const QString &device) { return !devices.contains(device); };
    return m_rows.removeIf([&](const auto &entry) { return vanished(entry.key()); }) +
               m_agents.removeIf([&](const auto &entry) { return vanished(entry.key()); }) >
           0;
}

void ThreadCatalogue::clear()
{
    // Versions and the marks of fetches in flight stay, so clearing alone does not make land()
    // refuse a late reply; `stillWanted` has to.
    m_rows.clear();
    m_agents.clear();
}
