#pragma once
// The states of recently seen conversations, by conversation key, kept so that a thread opens
// at once: at most twelve and 24 MiB, the least recently used going first (SnapshotLRU keeps
// the order and costs). `changed` follows every change of the entries; a forget that drops
// nothing announces nothing. GUI thread only.

#include "model/Snapshot.h"
#include "store/SnapshotLRU.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class SnapshotCache : public QObject
{
    Q_OBJECT

public:
    const QHash<QString, Snapshot> &entries() const { return m_entries; }
    bool contains(const QString &key) const { return m_entries.contains(key); }
    // The entry of `key` without counting it as used; null when none.
    const Snapshot *peek(const QString &key) const;
    // The entry of `key`, which becomes the most recently used one.
    std::optional<Snapshot> take(const QString &key);
    // Keeps `snapshot` under `key` as the most recently used entry and evicts what the limits
    // no longer allow.
    void remember(const QString &key, const Snapshot &snapshot);
    void forget(const QString &key);
    void forgetDevice(const QString &device);
    void forgetDevicesExcept(const QSet<QString> &devices);
    // Drops every entry and always announces it.
    void clear();
    // Whether an entry belongs to `device`.
    bool holdsDevice(const QString &device) const;

Q_SIGNALS:
    void changed();

private:
    QHash<QString, Snapshot> m_entries;
    SnapshotLRU m_lru{12, 24 * 1024 * 1024};
};
