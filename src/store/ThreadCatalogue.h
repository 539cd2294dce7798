#pragma once
// The thread catalogue's bookkeeping: each device's thread rows, agents and "more" flag as the
// last accepted list gave them, the page size asked for, the lists in flight, and a version per
// device that every change made here bumps, so that a list asked for before it is dropped.
// Plain data on the GUI thread: the store fetches, and announces what these calls report as
// changed.

#include "model/Conversation.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

class ThreadCatalogue
{
public:
    static constexpr int firstPage = 15;
    static constexpr int pageStep = 15;
    // The relay answers larger pages slowly and the activity view ranks every row on each read.
    static constexpr int largestPage = 200;

    const QHash<QString, QList<Conversation>> &rows() const { return m_rows; }
    const QHash<QString, QList<Agent>> &agents() const { return m_agents; }
    const QHash<QString, bool> &more() const { return m_more; }
    QList<Conversation> rowsOf(const QString &device) const { return m_rows.value(device); }
    bool holds(const QString &device) const { return m_rows.contains(device); }
    bool listsAgents(const QString &device) const { return m_agents.contains(device); }
    bool hasMore(const QString &device) const { return m_more.value(device, false); }

    // The rows of a "list" reply or "threads" event: rows without an id are dropped, and of
    // rows sharing an id the first is kept (two rows must never share a draft, snapshot or job).
    static QList<Conversation> threadRows(const QJsonObject &payload);
    // Takes the device's rows, agents (names of no known agent are skipped; Codex when the list
    // names none it can read) and "more" flag from `payload`; returns the rows.
    QList<Conversation> accept(const QString &device, const QJsonObject &payload);

    // ---- Fetching ---------------------------------------------------------------------------
    // Marks a list of `device` in flight, a page larger for `more` (at most largestPage); false,
    // changing nothing, while one is already in flight.
    bool startLoad(const QString &device, bool more);
    // The list of `device` ended, taken or not.
    void finishLoad(const QString &device) { m_loading.remove(device); }
    bool loading() const { return !m_loading.isEmpty(); }
    int pageSize(const QString &device) const { return m_pageSizes.value(device, firstPage); }
    // A list reply is taken only while the version it was asked at still stands.
    int version(const QString &device) const { return m_versions.value(device, 0); }
    void invalidate(const QString &device) { m_versions[device] += 1; }

    // ---- Changes made here ------------------------------------------------------------------
    // Each returns whether anything announced changed. The two edits of a row bump the
    // device's version: a list asked for before still holds the old row.
    bool removeThread(const QString &device, const QString &thread);
    // Merges `values` into the thread's row (its id stays); true when the device has rows.
    bool updateThread(const QString &device, const QString &thread, const QJsonObject &values);
    // Drops the device's rows and agents; its "more" flag, page size and version stay.
    bool forget(const QString &device);
    // Drops the rows and agents of every device not in `devices`.
    bool forgetExcept(const QSet<QString> &devices);
    // The session ended: no rows or agents are kept.
    void clear();

private:
    QHash<QString, QList<Conversation>> m_rows;
    QHash<QString, QList<Agent>> m_agents;
    QHash<QString, bool> m_more;
    QHash<QString, int> m_versions;
    QHash<QString, int> m_pageSizes;
    QSet<QString> m_loading;
};
