#include "model/ImageDecoding.h"

#include <QIODevice>
#include <QImageIOHandler>
#include <QImageReader>
#include <QtEndian>

#include <limits>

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

// Restores a device's position when it goes out of scope.
class KeptPosition
{
public:
    explicit KeptPosition(QIODevice *device) : m_device(device), m_position(device->pos()) {}
    ~KeptPosition() { m_device->seek(m_position); }
    KeptPosition(const KeptPosition &) = delete;
    KeptPosition &operator=(const KeptPosition &) = delete;

private:
    QIODevice *m_device;
    qint64 m_position;
};

// The first bytes of `device`, wherever its reader has left it.
QByteArray headOf(QIODevice *device)
{
    if (device->isSequential())
        return {};
    const KeptPosition kept(device);
    if (!device->seek(0))
        return {};
    return device->read(sniffBytes);
}

// The canvas Qt's GIF decoder allocates as it meets the first frame: the logical screen of the
// header, a side of 0 taken from the first frame's extent (its offset plus its size). Walks the
// blocks before that frame the way Qt's decoder does: the global colour table, then extensions
// as runs of sub-blocks, where a graphic control and an application extension begin with one
// block read whatever its length. Invalid when the bytes end or break off before a frame (Qt
// then decodes nothing).
QSize gifCanvas(QIODevice *device)
{
    if (device->isSequential())
        return {};
    const KeptPosition kept(device);
    if (!device->seek(0))
        return {};
    const QByteArray header = device->read(13);
    if (header.size() < 13)
        return {};
    const int screenWidth = le16(header, 6);
    const int screenHeight = le16(header, 8);
    const auto flags = quint8(header.at(10));
    qint64 at = 13;
    if (flags & 0x80)
        at += 3 * (qint64(2) << (flags & 0x7));
    const qint64 end = device->size();
    const auto byteAt = [device, end](qint64 where) -> int {
        char byte = 0;
        if (where >= end || !device->seek(where) || !device->getChar(&byte))
            return -1;
        return quint8(byte);
    };
    // Skips one block (its length byte and its bytes) at `at`; false at the end of the bytes.
    const auto skipBlock = [&at, &byteAt](bool *wasEmpty) {
        const int length = byteAt(at);
        if (length < 0)
            return false;
        *wasEmpty = length == 0;
        at += 1 + length;
        return true;
    };
    constexpr int extensionIntroducer = 0x21;
    constexpr int imageSeparator = 0x2c;
    constexpr int graphicControl = 0xf9;
    constexpr int application = 0xff;
    while (true) {
        const int introducer = byteAt(at++);
        if (introducer == imageSeparator) {
            if (!device->seek(at))
                return {};
            const QByteArray frame = device->read(9);
            if (frame.size() < 9)
                return {};
            const int width = screenWidth > 0 ? screenWidth : le16(frame, 0) + le16(frame, 4);
            const int height = screenHeight > 0 ? screenHeight : le16(frame, 2) + le16(frame, 6);
            return {width, height};
        }
        if (introducer != extensionIntroducer)
            return {};
        const int label = byteAt(at++);
        if (label < 0)
            return {};
        bool empty = false;
        if ((label == graphicControl || label == application) && !skipBlock(&empty))
            return {};
        do {
            if (!skipBlock(&empty))
                return {};
        } while (!empty);
    }
}

// Whether Qt's PNG reader scales an image with header `head` while reading: only 8-bit colour
// (with or without alpha, grey with alpha) that is not interlaced, and only to a smaller size.
// Every other PNG is decoded whole and scaled afterwards.
bool pngScalesWhileReading(const QByteArray &head, QSize full, QSize scaled)
{
    if (head.size() < 29 || scaled.width() > full.width() || scaled.height() > full.height())
        return false;
    const int depth = quint8(head.at(24));
    const int colourType = quint8(head.at(25));
    const int interlace = quint8(head.at(28));
    constexpr int rgb = 2;
    constexpr int greyAlpha = 4;
    constexpr int rgbAlpha = 6;
    return depth == 8 && interlace == 0 &&
           (colourType == rgb || colourType == greyAlpha || colourType == rgbAlpha);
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
        width = qint16(le16(head, 18));
        height = qint16(le16(head, 20));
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

QSize size(QImageReader &reader)
{
    QIODevice *device = reader.device();
    if (!device)
        return {};
    const QByteArray format = reader.format();
    if (format == "gif")
        return gifCanvas(device);
    const QSize declared = reader.size();
    if (format == "bmp" && declared.height() < 0 && declared.height() != std::numeric_limits<int>::min())
        return {declared.width(), -declared.height()};
    return declared;
}

qint64 decodeBytes(QImageReader &reader)
{
    const QSize full = size(reader);
    if (!full.isValid() || full.isEmpty())
        return 0;
    const QSize scaled = reader.scaledSize();
    const bool scaling = scaled.isValid() && !scaled.isEmpty();
    if (reader.format() == "png") {
        const QByteArray head = headOf(reader.device());
        if (scaling && pngScalesWhileReading(head, full, scaled))
            return bitmapBytes(scaled);
        const bool wideSamples = head.size() > 24 && quint8(head.at(24)) == 16;
        return bitmapBytes(full) * (wideSamples ? 2 : 1);
    }
    if (scaling && reader.supportsOption(QImageIOHandler::ScaledSize))
        return bitmapBytes(scaled);
    return bitmapBytes(full);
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
