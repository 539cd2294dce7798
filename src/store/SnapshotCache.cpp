/*
 * Stores the snapshots in a hash while SnapshotLRU tracks their order of use and cost. The forget
 * methods and clear() touch the hash alone; remember() brings the bookkeeping back in line before
 * it applies the limits.
 */
#include "store/SnapshotCache.h"

#include "store/StoreKeys.h"

#include <algorithm>

const Snapshot *SnapshotCache::peek(const QString &key) const
{
    const auto found = m_entries.constFind(key);
    return found == m_entries.constEnd() ? nullptr : &*found;
}

std::optional<Snapshot> SnapshotCache::take(const QString &key)
{
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd())
        return std::nullopt;
    // Touching changes only the order of use, so `found` stays valid.
    m_lru.touch(key);
    return *found;
}

void SnapshotCache::remember(const QString &key, const Snapshot &snapshot)
{
    m_entries.insert(key, snapshot);
    const QList<QString> keys = m_entries.keys();
    // Keys forgotten since the last call are still booked in m_lru; left there, their costs would
    // push out live entries.
    m_lru.retain(QSet<QString>(keys.begin(), keys.end()));
    // A snapshot costing more than 24 MiB evicts every entry and finally itself, so `key` may be
    // absent afterwards.
    for (const QString &evicted : m_lru.insert(key, snapshot.memoryCost))
        m_entries.remove(evicted);
    Q_EMIT changed();
}

void SnapshotCache::forget(const QString &key)
{
    if (m_entries.remove(key) > 0)
        Q_EMIT changed();
}

void SnapshotCache::forgetDevice(const QString &device)
{
    if (m_entries.removeIf([&](const auto &entry) { return StoreKeys::belongsTo(entry.key(), device); }) > 0)
        Q_EMIT changed();
}

void SnapshotCache::forgetDevicesExcept(const QSet<QString> &devices)
{
    const qsizetype dropped = m_entries.removeIf(
        [&](const auto &entry) { return !devices.contains(StoreKeys::devicePart(entry.key())); });
    if (dropped > 0)
        Q_EMIT changed();
}

void SnapshotCache::clear()
{
    m_entries.clear();
    Q_EMIT changed();
}

bool SnapshotCache::holdsDevice(const QString &device) const
{
    return std::any_of(m_entries.keyBegin(), m_entries.keyEnd(),
                       [&](const QString &key) { return StoreKeys::belongsTo(key, device); });
}
