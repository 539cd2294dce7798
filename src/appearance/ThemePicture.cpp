#include "appearance/ThemePicture.h"

#include "model/ImageDecoding.h"
#include "model/RelayError.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

namespace {

const QString msgInvalid = QStringLiteral("图片格式无效或超过8000万像素");
const QString msgUnreadable = QStringLiteral("无法读取此图片");
const QString msgNoWriter = QStringLiteral("无法创建主题图片");
const QString msgNotSaved = QStringLiteral("主题图片保存失败");

// What decoding a wallpaper, preview or thumbnail may allocate.
constexpr qint64 decodeLimitBytes = qint64(256) << 20;
// An import of 80,000,000 pixels of 4 bytes.
constexpr qint64 importDecodeLimitBytes = ThemePicture::maxSourcePixels * 4;

QSize fitted(QSize size, int side)
{
    if (size.width() <= side && size.height() <= side)
        return size;
    return size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// A reader over bytes held in memory, for the raster format they begin with only (never SVG,
// whose reader loads the files it names), that turns pictures upright by their orientation tag.
// `opened` is false when the bytes are no such picture.
struct UprightReader
{
    explicit UprightReader(const QByteArray &bytes)
    {
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        opened = imageDecoding::openRaster(reader, &buffer);
        reader.setAutoTransform(true);
    }
    QBuffer buffer;
    QImageReader reader;
    bool opened = false;
};

QByteArray encode(const QImage &picture)
{
    // JPEG keeps no alpha: transparent parts are laid on white rather than turning black.
    QImage opaque = picture;
    if (picture.hasAlphaChannel()) {
        opaque = QImage(picture.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, picture);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(ThemePicture::jpegQuality);
    if (!writer.canWrite())
        throw RelayError(msgNoWriter);
    if (!writer.write(opaque) || bytes.isEmpty())
        throw RelayError(msgNotSaved);
    return bytes;
}

} // namespace

namespace ThemePicture {

Renditions render(const QByteArray &source)
{
    UprightReader upright(source);
    QImageReader &reader = upright.reader;
    if (!upright.opened)
        throw RelayError(msgInvalid);
    const QSize size = imageDecoding::size(reader);
    if (!size.isValid() || size.width() < 1 || size.height() < 1 ||
        size.width() > maxSourcePixels / size.height())
        throw RelayError(msgInvalid);
    // The longest side does not change under the orientation's quarter turns, so the raw size
    // gives the decoded size; the JPEG decoder scales while reading.
    reader.setScaledSize(fitted(size, fullSide));
    QImage full = imageDecoding::read(reader, importDecodeLimitBytes);
    if (full.isNull())
        throw RelayError(msgUnreadable);
    Renditions result;
    result.full = encode(full);
    const QSize small = fitted(full.size(), thumbnailSide);
    const QImage thumbnail =
        small == full.size() ? full : full.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    full = QImage(); // free the large bitmap before the second encode
    if (thumbnail.isNull())
        throw RelayError(msgUnreadable);
    result.thumbnail = encode(thumbnail);
    return result;
}

QImage decode(const QByteArray &bytes)
{
    UprightReader upright(bytes);
    if (!upright.opened)
        return {};
    return imageDecoding::read(upright.reader, decodeLimitBytes);
}

} // namespace ThemePicture
