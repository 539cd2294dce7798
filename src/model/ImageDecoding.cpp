#include "model/ImageDecoding.h"

#include <QIODevice>
#include <QImageIOHandler>
#include <QImageReader>
#include <QtEndian>

namespace {

// The process-wide limit is in place before main() starts and before any thread exists. This
// file is part of every program that decodes a picture (each decoder calls into it).
void setProcessLimit()
{
    QImageReader::setAllocationLimit(imageDecoding::processLimitMiB);
}
Q_CONSTRUCTOR_FUNCTION(setProcessLimit)

constexpr qsizetype sniffBytes = 64;

quint32 le32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}
quint16 le16(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// Whether an uncompressed BMP holds every pixel row its header declares. Qt's reader stops at
// the end of the data without a word and hands back the bitmap with the remaining rows never
// written. Compressed BMPs (run lengths, embedded JPEG or PNG) are refused: their length says
// nothing about their rows. So is a data offset inside the headers, the colour masks or the
// colour table: Qt then reads the rows from just after the table, where the offset does not say.
bool bmpHoldsItsRows(const QByteArray &head, qint64 size)
{
    constexpr int fileHeader = 14;
    constexpr quint32 coreHeader = 12; // OS/2: 16-bit sizes, 3-byte colour table entries
    constexpr quint32 infoHeader = 40;
    if (head.size() < fileHeader + 12)
        return false;
    const qint64 dataOffset = le32(head, 10);
    const quint32 infoSize = le32(head, 14);
    qint64 width = 0;
    qint64 height = 0;
    qint64 bitCount = 0;
    quint32 compression = 0;
    qint64 coloursUsed = 0;
    qint64 tableEntry = 4;
    if (infoSize == coreHeader) {
        width = le16(head, 18);
        height = le16(head, 20);
        bitCount = le16(head, 24);
        tableEntry = 3;
    } else if (infoSize >= infoHeader && head.size() >= fileHeader + 40) {
        width = qint32(le32(head, 18));
        height = qint32(le32(head, 22));
        bitCount = le16(head, 28);
        compression = le32(head, 30);
        coloursUsed = le32(head, 46);
    } else {
        return false;
    }
    constexpr quint32 plain = 0;
    constexpr quint32 bitFields = 3;
    constexpr quint32 alphaBitFields = 6;
    if (compression != plain && compression != bitFields && compression != alphaBitFields)
        return false;
    if (width <= 0 || height == 0)
        return false;
    // The colour table of an indexed picture (as many colours as it says it uses, else all its
    // bits can name), and the masks a 40-byte header's bit fields put after it.
    qint64 colours = 0;
    qint64 masks = 0;
    switch (bitCount) {
    case 1:
    case 4:
    case 8:
        colours = coloursUsed ? coloursUsed : qint64(1) << bitCount;
        if (colours > 256)
            return false;
        break;
    case 16:
    case 24:
    case 32:
        if (infoSize == infoHeader && compression != plain)
            masks = compression == alphaBitFields ? 16 : 12;
        break;
    default:
        return false;
    }
    const qint64 headers = fileHeader + qint64(infoSize) + masks + colours * tableEntry;
    if (dataOffset < headers)
        return false;
    const qint64 rowBytes = (width * bitCount + 31) / 32 * 4;
    const qint64 rows = qAbs(height);
    if (dataOffset > size || rowBytes > (size - dataOffset) / rows)
        return false;
    return dataOffset + rowBytes * rows <= size;
}

} // namespace

namespace imageDecoding {

qint64 bitmapBytes(QSize size)
{
    if (!size.isValid() || size.isEmpty())
        return 0;
    return qint64(size.width()) * size.height() * 4;
}

QByteArray rasterFormat(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (head.startsWith("\xff\xd8\xff"))
        return "jpeg";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    if (head.startsWith("BM"))
        return "bmp";
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return "tiff";
    return {};
}

bool openRaster(QImageReader &reader, QIODevice *device)
{
    const QByteArray head = device->peek(sniffBytes);
    const QByteArray format = rasterFormat(head);
    if (format.isEmpty())
        return false;
    if (format == "bmp" && !bmpHoldsItsRows(head, device->size()))
        return false;
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setFormat(format);
    reader.setDevice(device);
    return true;
}

qint64 decodeBytes(QImageReader &reader)
{
    const QSize declared = reader.size();
    const QSize scaled = reader.scaledSize();
    if (scaled.isValid() && !scaled.isEmpty() && reader.supportsOption(QImageIOHandler::ScaledSize))
        return bitmapBytes(scaled);
    return bitmapBytes(declared);
}

QImage read(QImageReader &reader, qint64 maxBytes)
{
    const qint64 bytes = decodeBytes(reader);
    if (bytes <= 0 || bytes > maxBytes)
        return {};
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    return image;
}

} // namespace imageDecoding
