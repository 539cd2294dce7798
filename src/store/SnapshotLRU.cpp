/*
 * Keeps a cost per key and a list ordered by use, and evicts from the front of that list until
 * count and total cost both fit.
 */
#include "store/SnapshotLRU.h"

void SnapshotLRU::touch(const QString &key)
{
    order.removeAll(key);
    order.append(key);
}

QStringList SnapshotLRU::insert(const QString &key, qint64 cost)
{
    costs.insert(key, cost);
    touch(key);
    QStringList evicted;
    // With limits of 12 and 24 MiB, a thirteenth small key evicts one; a single 30 MiB key evicts
    // all, itself included, leaving a sum of 0.
    while (costs.size() > maximumCount || bytes() > maximumBytes) {
        // Without keys left to take, the loop could not make progress.
        if (order.isEmpty())
            break;
        const QString oldest = order.takeFirst();
        costs.remove(oldest);
        evicted.append(oldest);
    }
    return evicted;
}

void SnapshotLRU::retain(const QSet<QString> &keys)
{
    for (auto it = costs.begin(); it != costs.end();) {
        if (keys.contains(it.key()))
            ++it;
        else
            it = costs.erase(it);
    }
    order.removeIf([&keys](const QString &key) { return !keys.contains(key); });
}

qint64 SnapshotLRU::bytes() const
{
    qint64 sum = 0;
    for (qint64 cost : costs)
        sum += cost;
    return sum;
}
