#pragma once
// The process-wide decoder and cache of message images given as data URLs. Decoding runs on
// the cache's one worker thread, one request at a time and never on the GUI thread, with a
// scaled read (the reader never builds a full-size bitmap to shrink afterwards) within its own
// bound on the bitmap a read allocates, and only as the raster format the bytes begin with
// (never SVG, whose reader loads the files it names; see model/ImageDecoding). Thumbnails (at
// most 900 px on the longer side) are kept, 48 entries and 32 MiB at most; previews (at most
// 4,096 px) are never kept. ContentCaches empties it when a store's session ends or a device is
// locked: emptying bumps a generation, and a decode that started under an older generation does
// not store its thumbnail, so no picture outlives the access.

#include <QCache>
#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <optional>

class MessageImageCache
{
public:
    static constexpr int thumbnailSide = 900;
    static constexpr int previewSide = 4096;
    static constexpr qsizetype sourceLimit = 5 * 1024 * 1024; // UTF-8 bytes of the data URL

    static MessageImageCache &shared();

    // The decoded bitmap of `source`, a null image when it cannot be shown. A thumbnail comes
    // from the cache when present; the future finishes on the worker thread.
    QFuture<QImage> image(const QString &source, bool preview);

    // The decode itself, on the calling thread: only "data:image/" sources of at most 5 MiB
    // whose payload is strict Base64 (no whitespace, padded to a multiple of four), read as a
    // raster image with its orientation applied and its longer side scaled down to
    // `longestSide`. A reader error or a BMP missing pixel rows gives a null image.
    static QImage decode(const QString &source, int longestSide);

    std::optional<QImage> thumbnail(const QString &source) const;
    // Keeps a decoded thumbnail; its cost is its pixel bytes plus twice the source's length.
    // Dropped when `generation` is given and the cache was emptied since it was taken.
    void insertThumbnail(const QString &source, const QImage &image,
                         std::optional<quint64> generation = std::nullopt);
    void clear();
    qsizetype count() const;
    quint64 generation() const;

private:
    MessageImageCache();
    qsizetype m_maximumCount;
    mutable QMutex m_mutex;
    QCache<QString, QImage> m_thumbnails;
    quint64 m_generation = 0;
    QThreadPool m_worker;
};
