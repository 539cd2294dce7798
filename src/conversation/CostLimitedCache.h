#pragma once
// A least-recently-used cache with two limits: a number of entries and a total cost. Inserting
// past either limit drops least recently used entries until both hold again; an entry dearer than
// the whole cost limit is not kept. Values are returned by copy (keep them implicitly shared or
// behind a shared pointer when they are large). Every operation is safe from any thread.

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <list>
#include <optional>
#include <utility>

template <typename Key, typename Value> class CostLimitedCache
{
public:
    CostLimitedCache(qsizetype maximumCount, qsizetype maximumCost)
        : m_maximumCount(maximumCount), m_maximumCost(maximumCost)
    {
    }
    CostLimitedCache(const CostLimitedCache &) = delete;
    CostLimitedCache &operator=(const CostLimitedCache &) = delete;

    // The value under `key`, which becomes the most recently used entry.
    std::optional<Value> value(const Key &key)
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_index.constFind(key);
        if (found == m_index.constEnd())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, *found);
        return (*found)->value;
    }

    // Keeps `value` under `key` (replacing an older one) at `cost`, at least 1.
    void insert(const Key &key, Value value, qsizetype cost)
    {
        cost = qMax<qsizetype>(1, cost);
        QMutexLocker lock(&m_mutex);
        removeLocked(key);
        if (cost > m_maximumCost || m_maximumCount <= 0)
            return;
        while (!m_order.empty() &&
               (m_totalCost + cost > m_maximumCost || qsizetype(m_order.size()) >= m_maximumCount))
            removeLocked(m_order.back().key);
        m_order.push_front(Entry{key, std::move(value), cost});
        m_index.insert(key, m_order.begin());
        m_totalCost += cost;
    }

    bool contains(const Key &key) const
    {
        QMutexLocker lock(&m_mutex);
        return m_index.contains(key);
    }

    void remove(const Key &key)
    {
        QMutexLocker lock(&m_mutex);
        removeLocked(key);
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_index.clear();
        m_order.clear();
        m_totalCost = 0;
    }

    qsizetype count() const
    {
        QMutexLocker lock(&m_mutex);
        return qsizetype(m_order.size());
    }

    qsizetype totalCost() const
    {
        QMutexLocker lock(&m_mutex);
        return m_totalCost;
    }

    qsizetype maximumCount() const { return m_maximumCount; }
    qsizetype maximumCost() const { return m_maximumCost; }

private:
    struct Entry
    {
        Key key;
        Value value;
        qsizetype cost;
    };

    void removeLocked(const Key &key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return;
        m_totalCost -= (*found)->cost;
        m_order.erase(*found);
        m_index.erase(found);
    }

    const qsizetype m_maximumCount;
    const qsizetype m_maximumCost;
    mutable QMutex m_mutex;
    std::list<Entry> m_order; // most recently used first
    QHash<Key, typename std::list<Entry>::iterator> m_index;
    qsizetype m_totalCost = 0;
};
