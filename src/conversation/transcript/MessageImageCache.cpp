#include "conversation/transcript/MessageImageCache.h"

#include "model/Base64.h"
#include "model/ImageDecoding.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

namespace {
constexpr qsizetype thumbnailCount = 48;
constexpr qsizetype thumbnailCost = 32 * 1024 * 1024;
// What one decode may allocate. Covers a full-size read of a large photo in a format whose
// reader cannot scale while reading (PNG), and refuses the bitmaps of declared sizes no 5 MiB
// message image can honestly have.
constexpr qint64 decodeLimitBytes = qint64(256) << 20;
const QLatin1String dataImagePrefix("data:image/");

qint64 utf8Length(QStringView text)
{
    qint64 bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                 QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace

MessageImageCache::MessageImageCache() : m_maximumCount(thumbnailCount), m_thumbnails(thumbnailCost)
{
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(-1);
}

MessageImageCache &MessageImageCache::shared()
{
    static MessageImageCache cache;
    return cache;
}

QImage MessageImageCache::decode(const QString &source, int longestSide)
{
    if (!source.startsWith(dataImagePrefix) || utf8Length(source) > sourceLimit)
        return {};
    const qsizetype comma = source.indexOf(QLatin1Char(','));
    if (comma < 0)
        return {};
    const std::optional<QByteArray> bytes = base64::strict(QStringView(source).mid(comma + 1));
    if (!bytes || bytes->isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the raster format the bytes name: the media type of the URL is not looked at, and
    // an SVG would make its reader load the files it names.
    QImageReader reader;
    if (!imageDecoding::openRaster(reader, &buffer))
        return {};
    reader.setAutoTransform(true);
    const QSize size = imageDecoding::size(reader);
    if (!size.isValid() || size.isEmpty())
        return {};
    const int longer = qMax(size.width(), size.height());
    if (longer > longestSide) {
        const double factor = double(longestSide) / longer;
        reader.setScaledSize(
            QSize(qMax(1, qRound(size.width() * factor)), qMax(1, qRound(size.height() * factor))));
    }
    QImage image = imageDecoding::read(reader, decodeLimitBytes);
    if (image.isNull())
        return {};
    if (qMax(image.width(), image.height()) > longestSide)
        image = image.scaled(longestSide, longestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Drawing never converts: the bitmap is kept in the format the painter blends fastest.
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != format)
        image.convertTo(format);
    return image;
}

QFuture<QImage> MessageImageCache::image(const QString &source, bool preview)
{
    if (!preview) {
        if (std::optional<QImage> hit = thumbnail(source))
            return QtFuture::makeReadyFuture(*hit);
    }
    const quint64 started = generation();
    return QtConcurrent::run(&m_worker, [this, source, preview, started] {
        if (!preview) {
            // An earlier request of the same source may have stored it meanwhile.
            if (std::optional<QImage> hit = thumbnail(source))
                return *hit;
        }
        QImage image = decode(source, preview ? previewSide : thumbnailSide);
        if (!preview && !image.isNull())
            insertThumbnail(source, image, started);
        return image;
    });
}

std::optional<QImage> MessageImageCache::thumbnail(const QString &source) const
{
    QMutexLocker lock(&m_mutex);
    if (const QImage *found = m_thumbnails.object(source))
        return *found;
    return std::nullopt;
}

void MessageImageCache::insertThumbnail(const QString &source, const QImage &image,
                                        std::optional<quint64> generation)
{
    QMutexLocker lock(&m_mutex);
    if (generation && *generation != m_generation)
        return;
    // See MarkdownCache::insert: a momentarily lowered limit drops the least recently used entry.
    if (!m_thumbnails.contains(source) && m_thumbnails.size() >= m_maximumCount && m_thumbnails.size() > 0) {
        const qsizetype limit = m_thumbnails.maxCost();
        m_thumbnails.setMaxCost(m_thumbnails.totalCost() - 1);
        m_thumbnails.setMaxCost(limit);
    }
    const qsizetype cost = qsizetype(image.bytesPerLine()) * image.height() + 2 * utf8Length(source);
    m_thumbnails.insert(source, new QImage(image), qMax<qsizetype>(1, cost));
}

void MessageImageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    ++m_generation;
    m_thumbnails.clear();
}

qsizetype MessageImageCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_thumbnails.size();
}

quint64 MessageImageCache::generation() const
{
    QMutexLocker lock(&m_mutex);
    return m_generation;
}
