#pragma once
// Recency and cost bookkeeping for the store's cache of conversation snapshots. It holds keys
// and costs only (never the snapshots), so the caller learns which keys to drop from its own
// map. Both limits are inclusive; the least recently used key is evicted first.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

struct SnapshotLRU
{
    qint64 maximumCount = 12;
    qint64 maximumBytes = 24 * 1024 * 1024;
    QHash<QString, qint64> costs;
    QStringList order; // least recently used first

    SnapshotLRU() = default;
    SnapshotLRU(qint64 count, qint64 bytes) : maximumCount(count), maximumBytes(bytes) {}

    // Makes `key` the most recently used one.
    void touch(const QString &key);
    // Records `key` with `cost` and returns the keys evicted to honour the limits, oldest first.
    QStringList insert(const QString &key, qint64 cost);
    // Forgets every key not in `keys`.
    void retain(const QSet<QString> &keys);
    qint64 bytes() const;
};
