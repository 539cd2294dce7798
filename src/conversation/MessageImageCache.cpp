/*
 * Keeps decoded thumbnails under their source text in one process-wide cache, bounded by entry
 * count and by cost. A mutex guards lookups too, because QCache reorders its entries when one is
 * read.
 */
#include "conversation/MessageImageCache.h"

#include <QMutexLocker>

namespace {
constexpr qsizetype thumbnailCount = 48;
constexpr qsizetype thumbnailCost = 32 * 1024 * 1024;
} // namespace

MessageImageCache::MessageImageCache() : m_maximumCount(thumbnailCount), m_thumbnails(thumbnailCost) {}

MessageImageCache &MessageImageCache::shared()
{
    static MessageImageCache cache;
    return cache;
}

std::optional<QImage> MessageImageCache::thumbnail(const QString &source) const
{
    QMutexLocker lock(&m_mutex);
    // Copied under the lock, as a later insert may delete the cached object; QImage shares its
    // pixels, so the copy is cheap.
    if (const QImage *found = m_thumbnails.object(source))
        return *found;
    return std::nullopt;
}

void MessageImageCache::insertThumbnail(const QString &source, const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    // See MarkdownCache::insert: a momentarily lowered limit drops the least recently used entry.
    if (!m_thumbnails.contains(source) && m_thumbnails.size() >= m_maximumCount && m_thumbnails.size() > 0) {
        const qsizetype limit = m_thumbnails.maxCost();
        m_thumbnails.setMaxCost(m_thumbnails.totalCost() - 1);
        m_thumbnails.setMaxCost(limit);
    }
    // A 100 by 80 image at 4 bytes a pixel with a 1000-byte source costs 32000 + 2000 = 34000.
    const qsizetype cost = qsizetype(image.bytesPerLine()) * image.height() + 2 * source.toUtf8().size();
    m_thumbnails.insert(source, new QImage(image), qMax<qsizetype>(1, cost));
}

void MessageImageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_thumbnails.clear();
}

qsizetype MessageImageCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_thumbnails.size();
}
