#pragma once
// The process-wide cache of decoded message-image thumbnails, keyed by the image's source
// text (a data URL). Cost-limited (48 entries, 32 MiB); previews are never kept here. Safe to
// use from any thread; ContentCaches empties it when a store's session ends or a device is locked.

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QString>
#include <optional>

class MessageImageCache
{
public:
    static MessageImageCache &shared();

    std::optional<QImage> thumbnail(const QString &source) const;
    // Keeps a decoded thumbnail; its cost is its pixel bytes plus twice the source's length.
    void insertThumbnail(const QString &source, const QImage &image);
    void clear();
    qsizetype count() const;

private:
    MessageImageCache();
    qsizetype m_maximumCount;
    mutable QMutex m_mutex;
    QCache<QString, QImage> m_thumbnails;
};
