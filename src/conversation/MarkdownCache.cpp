/*
 * Keeps parsed markdown under its source text in two process-wide caches, each bounded by entry
 * count and by total cost. QCache enforces the cost limit and insert() the count; a mutex per
 * cache guards lookups as well as changes.
 */
#include "conversation/MarkdownCache.h"

#include <QMutexLocker>

namespace {
constexpr qsizetype blockCount = 256;
constexpr qsizetype blockCost = 4 * 1024 * 1024;
constexpr qsizetype inlineCount = 1024;
constexpr qsizetype inlineCost = 8 * 1024 * 1024;
} // namespace

MarkdownCache::MarkdownCache(qsizetype maximumCount, qsizetype maximumCost)
    : m_maximumCount(maximumCount), m_entries(maximumCost)
{
}

MarkdownCache &MarkdownCache::blockCache()
{
    static MarkdownCache cache(blockCount, blockCost);
    return cache;
}

MarkdownCache &MarkdownCache::inlineCache()
{
    static MarkdownCache cache(inlineCount, inlineCost);
    return cache;
}

void MarkdownCache::clearCaches()
{
    blockCache().clear();
    inlineCache().clear();
}

std::optional<QVariant> MarkdownCache::value(const QString &text) const
{
    // A lookup needs the lock too: QCache marks a found entry as most recently used, and the
    // object it points to may be deleted by the next insert, so the value is copied before
    // unlocking.
    QMutexLocker lock(&m_mutex);
    if (const QVariant *found = m_entries.object(text))
        return *found;
    return std::nullopt;
}

void MarkdownCache::insert(const QString &text, const QVariant &value, qsizetype cost)
{
    QMutexLocker lock(&m_mutex);
    // QCache limits only the cost; lowering the limit by one for a moment makes it drop
    // exactly its least recently used entry, which keeps the entry count as well.
    if (!m_entries.contains(text) && m_entries.size() >= m_maximumCount && m_entries.size() > 0) {
        const qsizetype limit = m_entries.maxCost();
        // Costs of 10, 20 and 30 total 60: a limit of 59 drops the least recently used entry, and
        // as an entry costs at least 1, that one drop is enough.
        m_entries.setMaxCost(m_entries.totalCost() - 1);
        m_entries.setMaxCost(limit);
    }
    m_entries.insert(text, new QVariant(value), qMax<qsizetype>(1, cost));
}

void MarkdownCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
}

qsizetype MarkdownCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.size();
}
