#pragma once
// The thread catalogue: each device's thread rows, agents and "more" flag as the last accepted
// list gave them, and its fetch rule: the page size asked for ("list" of 15 rows, 15 more for
// each further page, never over 200), one list in flight per device, and a version per device
// that every change made here bumps, so that a list asked for before it is dropped; the
// activity view pages on while a device has more and its page may grow. Plain data on the GUI
// thread: the store sends what startFetch() hands it, after its own checks (connected,
// unlocked, online), and announces what these calls report as changed.

#include "model/Conversation.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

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
    // One "list" of a device, from its start to its reply.
    struct Fetch
    {
        QString device;
        int limit = firstPage; // the rows asked for
        int version = 0;       // the device's version when it was asked for

        QJsonObject fields() const; // of the "list" command
    };
    // Starts a list of `device`, a page larger for `more` (at most largestPage); nothing,
    // changing nothing, while one is already in flight.
    std::optional<Fetch> startFetch(const QString &device, bool more);
    // The reply of `fetch` arrived: its rows are taken while the version it was asked at still
    // stands and `stillWanted` (the store's checks after the wait); returns them when taken.
    // The fetch stays in flight until finish().
    std::optional<QList<Conversation>> land(const Fetch &fetch, const QJsonObject &reply, bool stillWanted);
    // The list of `fetch` ended, taken or not.
    void finish(const Fetch &fetch) { m_loading.remove(fetch.device); }
    bool loading() const { return !m_loading.isEmpty(); }
    int pageSize(const QString &device) const { return m_pageSizes.value(device, firstPage); }
    // Whether the activity view asks `device` for a larger page: it has more rows and its
    // page may still grow.
    bool pagesOn(const QString &device) const { return hasMore(device) && pageSize(device) < largestPage; }
    // A list asked for before now is dropped when it lands.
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
    int version(const QString &device) const { return m_versions.value(device, 0); }

    QHash<QString, QList<Conversation>> m_rows;
    QHash<QString, QList<Agent>> m_agents;
    QHash<QString, bool> m_more;
    QHash<QString, int> m_versions;
    QHash<QString, int> m_pageSizes;
    QSet<QString> m_loading;
};
