#include "model/ImageDecoding.h"

#include <QIODevice>
#include <QImageIOHandler>
#include <QImageReader>
#include <QtEndian>
#include <QtMath>

#include <limits>
#include <optional>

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

// What Qt's GIF decoder does with a GIF up to its first frame.
struct GifStart
{
    // The canvas it allocates as it meets the first frame: the logical screen of the header, a
    // side of 0 taken from the first frame's extent (its offset plus its size).
    QSize canvas;
    // Whether it paints the canvas in a colour it never set. When the first frame does not cover
    // the canvas, the decoder fills the canvas with the transparent or background colour first,
    // looked up in the frame's own colour table when it has one, which is allocated by then but
    // read only afterwards: an index inside that table gives whatever the memory held.
    bool fillsUnsetColour = false;
};

// Walks the blocks before the first frame the way Qt's decoder does: the global colour table,
// then extensions as runs of sub-blocks, where a graphic control and an application extension
// begin with one block read whatever its length. Empty when the bytes end or break off before a
// frame (Qt then decodes nothing).
std::optional<GifStart> gifStart(QIODevice *device)
{
    if (device->isSequential())
        return std::nullopt;
    const KeptPosition kept(device);
    if (!device->seek(0))
        return std::nullopt;
    const QByteArray header = device->read(13);
    if (header.size() < 13)
        return std::nullopt;
    const int screenWidth = le16(header, 6);
    const int screenHeight = le16(header, 8);
    const auto flags = quint8(header.at(10));
    const bool globalTable = flags & 0x80;
    const int background = quint8(header.at(11));
    qint64 at = 13;
    if (globalTable)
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
    constexpr int unknownIndex = -2;
    int transparent = -1; // the index a graphic control names transparent, unknownIndex when
                          // its block is too short to name one (the decoder reads stale bytes)
    while (true) {
        const int introducer = byteAt(at++);
        if (introducer == imageSeparator) {
            if (!device->seek(at))
                return std::nullopt;
            const QByteArray frame = device->read(9);
            if (frame.size() < 9)
                return std::nullopt;
            const int left = le16(frame, 0);
            const int top = le16(frame, 2);
            const int width = le16(frame, 4);
            const int height = le16(frame, 6);
            const auto frameFlags = quint8(frame.at(8));
            GifStart start;
            start.canvas = {screenWidth > 0 ? screenWidth : left + width,
                            screenHeight > 0 ? screenHeight : top + height};
            const bool covers =
                left == 0 && top == 0 && width >= start.canvas.width() && height >= start.canvas.height();
            const int localColours = (frameFlags & 0x80) ? 2 << (frameFlags & 0x7) : 0;
            const int fill = transparent != -1 ? transparent : globalTable ? background : -1;
            start.fillsUnsetColour =
                !covers && localColours > 0 && (fill == unknownIndex || (fill >= 0 && fill < localColours));
            return start;
        }
        if (introducer != extensionIntroducer)
            return std::nullopt;
        const int label = byteAt(at++);
        if (label < 0)
            return std::nullopt;
        bool empty = false;
        if (label == graphicControl) {
            const int length = byteAt(at);
            const int controlFlags = byteAt(at + 1);
            if (length >= 4 && controlFlags >= 0)
                transparent = (controlFlags & 1) ? byteAt(at + 4) : -1;
            else
                transparent = unknownIndex;
        }
        if ((label == graphicControl || label == application) && !skipBlock(&empty))
            return std::nullopt;
        do {
            if (!skipBlock(&empty))
                return std::nullopt;
        } while (!empty);
    }
}

// Whether Qt's WebP reader defines every pixel of the first frame it hands back. A still picture
// is decoded whole. An animation is drawn onto a canvas that is cleared only when the header
// says it has alpha; without it, whatever the first frame leaves uncovered is what the memory
// held. False when the bytes end before the first frame.
bool webpDefinesItsPixels(QIODevice *device)
{
    if (device->isSequential())
        return false;
    const KeptPosition kept(device);
    if (!device->seek(0))
        return false;
    const QByteArray head = device->read(30);
    if (head.size() < 30 || head.mid(12, 4) != "VP8X")
        return true;
    const auto flags = quint8(head.at(20));
    constexpr int animation = 0x02;
    constexpr int alpha = 0x10;
    if (!(flags & animation) || (flags & alpha))
        return true;
    const auto le24 = [](const QByteArray &bytes, int from) {
        return int(quint8(bytes.at(from))) | int(quint8(bytes.at(from + 1))) << 8 |
               int(quint8(bytes.at(from + 2))) << 16;
    };
    const qint64 canvasWidth = qint64(le24(head, 24)) + 1;
    const qint64 canvasHeight = qint64(le24(head, 27)) + 1;
    qint64 at = 30;
    while (device->seek(at)) {
        const QByteArray chunk = device->read(8);
        if (chunk.size() < 8)
            return false;
        const qint64 length = le32(chunk, 4);
        if (chunk.startsWith("ANMF")) {
            const QByteArray frame = device->read(12);
            if (frame.size() < 12)
                return false;
            return le24(frame, 0) == 0 && le24(frame, 3) == 0 && qint64(le24(frame, 6)) + 1 >= canvasWidth &&
                   qint64(le24(frame, 9)) + 1 >= canvasHeight;
        }
        at += 8 + length + (length & 1);
    }
    return false;
}

// What libjpeg learns from a JPEG's headers before it decodes: the frame's size and components,
// and whether the picture comes in several scans (progressive, or a first scan without every
// component), which makes libjpeg keep every coefficient of the whole picture until the end.
struct JpegFrame
{
    struct Component
    {
        int horizontal = 1; // sampling factors, 1 to 4
        int vertical = 1;
    };
    int width = 0;
    int height = 0;
    QList<Component> components;
    bool severalScans = false;
};

// Reads the markers of the JPEG at the start of `device` up to its first scan, as libjpeg does:
// bytes between segments are skipped up to the next marker, fill bytes (0xff) before a marker
// code are ignored. Empty when libjpeg would refuse the headers (no frame before the first scan,
// a second frame, a frame type it does not decode, a size or component count it rejects) or the
// bytes end first.
std::optional<JpegFrame> jpegFrame(QIODevice *device)
{
    if (device->isSequential())
        return std::nullopt;
    const KeptPosition kept(device);
    if (!device->seek(0))
        return std::nullopt;
    const auto byte = [device]() -> int {
        char c = 0;
        return device->getChar(&c) ? int(quint8(c)) : -1;
    };
    const auto word = [&byte]() -> int {
        const int high = byte();
        const int low = byte();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    };
    if (byte() != 0xff || byte() != 0xd8)
        return std::nullopt;
    constexpr int maxComponents = 10; // libjpeg's MAX_COMPONENTS
    std::optional<JpegFrame> frame;
    while (true) {
        int marker = byte();
        while (marker >= 0 && marker != 0xff)
            marker = byte();
        while (marker == 0xff)
            marker = byte();
        if (marker < 0)
            return std::nullopt;
        if (marker == 0 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue; // a stuffed byte, TEM or a restart marker: no segment follows
        if (marker == 0xd8 || marker == 0xd9)
            return std::nullopt; // a second start, or the end before any scan
        const int length = word();
        if (length < 2)
            return std::nullopt;
        const qint64 next = device->pos() + length - 2;
        const bool sequential = marker == 0xc0 || marker == 0xc1 || marker == 0xc9;
        const bool progressive = marker == 0xc2 || marker == 0xca;
        const bool otherFrame =
            (marker >= 0xc3 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc);
        if (sequential || progressive) {
            if (frame)
                return std::nullopt;
            byte(); // sample precision
            JpegFrame read;
            read.height = word();
            read.width = word();
            const int count = byte();
            if (read.height <= 0 || read.width <= 0 || count < 1 || count > maxComponents)
                return std::nullopt;
            for (int i = 0; i < count; ++i) {
                byte(); // component identifier
                const int sampling = byte();
                if (byte() < 0) // quantisation table
                    return std::nullopt;
                JpegFrame::Component component{sampling >> 4, sampling & 0xf};
                if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 ||
                    component.vertical > 4)
                    return std::nullopt;
                read.components.append(component);
            }
            read.severalScans = progressive;
            frame = read;
        } else if (otherFrame) {
            return std::nullopt; // lossless and hierarchical frames: libjpeg refuses them
        } else if (marker == 0xda) {
            if (!frame)
                return std::nullopt;
            const int inScan = byte();
            if (inScan < 1)
                return std::nullopt;
            if (inScan < frame->components.size())
                frame->severalScans = true;
            return frame;
        }
        if (!device->seek(next))
            return std::nullopt;
    }
}

// The bytes libjpeg holds while it decodes `frame`, beyond a few rows: for a picture of several
// scans the coefficients of every component, 64 of 2 bytes a block, in blocks counted over the
// whole picture whatever the scale it is decoded at.
qint64 jpegCoefficientBytes(const JpegFrame &frame)
{
    if (!frame.severalScans)
        return 0;
    int maxHorizontal = 1;
    int maxVertical = 1;
    for (const JpegFrame::Component &component : frame.components) {
        maxHorizontal = qMax(maxHorizontal, component.horizontal);
        maxVertical = qMax(maxVertical, component.vertical);
    }
    const auto roundUp = [](qint64 value, qint64 multiple) {
        return (value + multiple - 1) / multiple * multiple;
    };
    qint64 bytes = 0;
    for (const JpegFrame::Component &component : frame.components) {
        const qint64 across =
            roundUp(qint64(frame.width) * component.horizontal, 8 * maxHorizontal) / (8 * maxHorizontal);
        const qint64 down =
            roundUp(qint64(frame.height) * component.vertical, 8 * maxVertical) / (8 * maxVertical);
        bytes += roundUp(across, component.horizontal) * roundUp(down, component.vertical) * 64 * 2;
    }
    return bytes;
}

// The most Qt's JPEG reader holds at once while it reads `frame` scaled to `scaled` (invalid: not
// scaled): the bitmap libjpeg decodes, at the scale of eighths Qt picks for it (the smallest at
// least as large as `scaled`), with libjpeg's coefficients while it decodes, and afterwards,
// once libjpeg has let go of them, with the copy Qt scales the bitmap to when it is not `scaled`
// already (a grey bitmap through a copy of 4 bytes a pixel first).
qint64 jpegDecodeBytes(const JpegFrame &frame, QSize scaled)
{
    QSize decoded(frame.width, frame.height);
    const bool scaling = !scaled.isEmpty();
    if (scaling) {
        // The same arithmetic as Qt's reader, so the same eighths come out.
        const double factor =
            qMin(double(frame.width) / scaled.width(), double(frame.height) / scaled.height());
        const qint64 eighths = qBound(1, qCeil(8 / factor), 8);
        decoded = QSize(int((qint64(frame.width) * eighths + 7) / 8),
                        int((qint64(frame.height) * eighths + 7) / 8));
    }
    const qint64 bitmap = imageDecoding::bitmapBytes(decoded);
    qint64 afterwards = 0;
    if (scaling && scaled != decoded) {
        afterwards = imageDecoding::bitmapBytes(scaled);
        if (frame.components.size() == 1)
            afterwards += bitmap;
    }
    return bitmap + qMax(jpegCoefficientBytes(frame), afterwards);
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
    if (format == "gif") {
        const std::optional<GifStart> start = gifStart(device);
        if (start && start->fillsUnsetColour)
            return false;
    }
    if (format == "webp" && !webpDefinesItsPixels(device))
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
    if (format == "gif") {
        const std::optional<GifStart> start = gifStart(device);
        return start ? start->canvas : QSize();
    }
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
    if (reader.format() == "jpeg") {
        const std::optional<JpegFrame> frame = jpegFrame(reader.device());
        return frame ? jpegDecodeBytes(*frame, scaled) : 0;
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
