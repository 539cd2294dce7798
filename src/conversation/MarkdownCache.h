#pragma once
// Process-wide, cost-limited caches of parsed markdown (block lists and inline runs) keyed by
// the source text. Values are opaque QVariants filled by the markdown parser; ContentCaches
// empties them when a store's session ends or a device is locked. Safe to use from any thread.

#include <QCache>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <optional>

class MarkdownCache
{
public:
    MarkdownCache(qsizetype maximumCount, qsizetype maximumCost);

    // Parsed block lists: 256 entries, 4 MiB of cost.
    static MarkdownCache &blockCache();
    // Parsed inline runs: 1024 entries, 8 MiB of cost.
    static MarkdownCache &inlineCache();
    // Empties the block cache, then the inline cache.
    static void clearCaches();

    std::optional<QVariant> value(const QString &text) const;
    // Keeps `value` under `text`; an entry dearer than the whole cache is not kept.
    void insert(const QString &text, const QVariant &value, qsizetype cost);
    void clear();
    qsizetype count() const;

private:
    qsizetype m_maximumCount;
    mutable QMutex m_mutex;
    QCache<QString, QVariant> m_entries;
};
