#include "appearance/ThemePicture.h"
#include "conversation/transcript/MessageImageCache.h"
#include "model/ImageDecoding.h"
#include "support/Allocations.h"
#include "support/BmpVariants.h"
#include "support/PreviewFixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstring>
#include <optional>
#include <tuple>

#include <sys/inotify.h>
#include <unistd.h>

// The rules every picture decoder follows: Qt's process-wide allocation limit is set once at
// start and never changed; each decoder bounds the bitmap it allocates itself; pictures from the
// service (message images, theme pictures) are read only as the raster format their bytes name,
// never as SVG; and a picture that does not decode whole (a reader error, a BMP missing rows) is
// refused instead of showing whatever memory its missing rows held.

namespace {

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    return image;
}

// A BMP file and info header of `width` × `height` pixels of `bits` bits, with `compression`.
QByteArray bmpHeader(int width, int height, int bits, quint32 compression, int paletteColours = 0)
{
    QByteArray header(54 + paletteColours * 4, '\0');
    header[0] = 'B';
    header[1] = 'M';
    qToLittleEndian<quint32>(54 + paletteColours * 4, header.data() + 10);
    qToLittleEndian<quint32>(40, header.data() + 14);
    qToLittleEndian<qint32>(width, header.data() + 18);
    qToLittleEndian<qint32>(height, header.data() + 22);
    qToLittleEndian<quint16>(1, header.data() + 26);
    qToLittleEndian<quint16>(bits, header.data() + 28);
    qToLittleEndian<quint32>(compression, header.data() + 30);
    qToLittleEndian<quint32>(paletteColours, header.data() + 46);
    return header;
}

// How a GIF's first frame sits on its logical screen, for gifBytes().
struct GifLayout
{
    QSize screen;
    QRect frame;
    bool globalTable = true; // 256 colours
    int background = 0;      // the screen's background index
    int localColours = 0;    // the frame's own colour table: 0 for none, else 2 to 256
    int transparent = -1;    // the index a graphic control names transparent, -1 for none
};

// A GIF of one frame laid out as `layout` says. Qt writes no GIF, so this one is coded here: LZW
// at 9-bit codes throughout, a clear code before the code table would grow.
QByteArray gifBytes(const GifLayout &layout)
{
    QByteArray out("GIF89a");
    const auto le16 = [&out](int value) {
        out.append(char(value & 0xff));
        out.append(char(value >> 8));
    };
    const auto colourTable = [&out](int colours, int shift) {
        for (int i = 0; i < colours; ++i) {
            out.append(char(i + shift));
            out.append(char(255 - i));
            out.append(char(i / 2));
        }
    };
    // The size bits of a table of `colours` entries: 2 << bits of them.
    const auto tableBits = [](int colours) {
        int bits = 0;
        while ((2 << bits) < colours)
            ++bits;
        return bits;
    };
    le16(layout.screen.width());
    le16(layout.screen.height());
    out.append(char(layout.globalTable ? 0xf7 : 0x00));
    out.append(char(layout.background));
    out.append('\0');
    if (layout.globalTable)
        colourTable(256, 0);
    if (layout.transparent >= 0) {
        out.append("\x21\xf9\x04\x01\0\0", 6);
        out.append(char(layout.transparent));
        out.append('\0');
    }
    out.append(',');
    le16(layout.frame.x());
    le16(layout.frame.y());
    le16(layout.frame.width());
    le16(layout.frame.height());
    if (layout.localColours > 0) {
        out.append(char(0x80 | tableBits(layout.localColours)));
        colourTable(layout.localColours, 7);
    } else {
        out.append('\0');
    }
    const int colours = layout.localColours > 0 ? layout.localColours : 256;
    out.append(char(8)); // LZW minimum code size
    QByteArray codes;
    quint32 pending = 0;
    int bits = 0;
    const auto put = [&](int code) {
        pending |= quint32(code) << bits;
        for (bits += 9; bits >= 8; bits -= 8) {
            codes.append(char(pending & 0xff));
            pending >>= 8;
        }
    };
    constexpr int clear = 256;
    constexpr int end = 257;
    put(clear);
    const int width = layout.frame.width();
    for (int i = 0; i < width * layout.frame.height(); ++i) {
        if (i % 250 == 249)
            put(clear);
        put(((i * 7 + i / width) & 0xff) % colours);
    }
    put(end);
    if (bits > 0)
        codes.append(char(pending & 0xff));
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append('\0');
    out.append(';');
    return out;
}

// A GIF of `width` × `height` pixels over a 256-colour table.
QByteArray gifBytes(int width, int height)
{
    return gifBytes(GifLayout{QSize(width, height), QRect(0, 0, width, height)});
}

// An animated WebP on a canvas of `canvas` whose first frame, a lossy picture without alpha,
// fills `frame`; `alpha` is what its header says of the canvas.
QByteArray animatedWebp(QSize canvas, QRect frame, bool alpha)
{
    const auto le24 = [](QByteArray &out, int value) {
        out.append(char(value & 0xff));
        out.append(char((value >> 8) & 0xff));
        out.append(char((value >> 16) & 0xff));
    };
    const auto chunk = [](const char *tag, const QByteArray &payload) {
        QByteArray out(tag, 4);
        out.resize(8);
        qToLittleEndian<quint32>(quint32(payload.size()), out.data() + 4);
        out.append(payload);
        if (payload.size() % 2)
            out.append('\0');
        return out;
    };
    QByteArray header(4, '\0');
    header[0] = char(0x02 | (alpha ? 0x10 : 0)); // animation, alpha
    le24(header, canvas.width() - 1);
    le24(header, canvas.height() - 1);
    QByteArray animation(6, '\0');
    QByteArray anmf;
    le24(anmf, frame.x() / 2);
    le24(anmf, frame.y() / 2);
    le24(anmf, frame.width() - 1);
    le24(anmf, frame.height() - 1);
    le24(anmf, 100); // duration
    anmf.append('\0');
    anmf.append(encoded(gradient(frame.width(), frame.height()), "webp").mid(12)); // its VP8 chunk
    const QByteArray body = "WEBP" + chunk("VP8X", header) + chunk("ANIM", animation) + chunk("ANMF", anmf);
    QByteArray out = chunk("RIFF", body);
    return out;
}

// `jpeg` (a picture Qt wrote) with its frame header claiming `size`: its scans end long before
// such a picture would, and libjpeg decodes the rest as grey.
QByteArray jpegClaiming(QByteArray jpeg, QSize size)
{
    for (qsizetype at = 2; at + 9 < jpeg.size();) {
        if (quint8(jpeg.at(at)) != 0xff)
            return {};
        const auto marker = quint8(jpeg.at(at + 1));
        if (marker == 0xc0 || marker == 0xc2) {
            qToBigEndian<quint16>(quint16(size.height()), jpeg.data() + at + 5);
            qToBigEndian<quint16>(quint16(size.width()), jpeg.data() + at + 7);
            return jpeg;
        }
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    }
    return {};
}

// A JPEG of `image`, progressive or baseline.
QByteArray jpegOf(const QImage &image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Where an indexed BMP says its pixel rows begin.
enum class BmpOffset { AfterTable, Zero, InsideTable, InsideHeader };

// An indexed BMP of 64 × 64 pixels of `bits` bits with a full colour table, its rows where the
// offset points or (when it points too early) right after the table, as Qt reads them.
QByteArray indexedBmp(int bits, BmpOffset offset, bool os2 = false)
{
    constexpr int side = 64;
    const int colours = 1 << bits;
    const int infoSize = os2 ? 12 : 40;
    const int entry = os2 ? 3 : 4;
    const int table = 14 + infoSize + colours * entry;
    QByteArray bytes(table, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    quint32 dataOffset = table;
    if (offset == BmpOffset::Zero)
        dataOffset = 0;
    else if (offset == BmpOffset::InsideTable)
        dataOffset = table - entry * colours / 2;
    else if (offset == BmpOffset::InsideHeader)
        dataOffset = 14 + infoSize / 2;
    qToLittleEndian<quint32>(dataOffset, bytes.data() + 10);
    qToLittleEndian<quint32>(infoSize, bytes.data() + 14);
    if (os2) {
        qToLittleEndian<quint16>(side, bytes.data() + 18);
        qToLittleEndian<quint16>(side, bytes.data() + 20);
        qToLittleEndian<quint16>(1, bytes.data() + 22);
        qToLittleEndian<quint16>(bits, bytes.data() + 24);
    } else {
        qToLittleEndian<qint32>(side, bytes.data() + 18);
        qToLittleEndian<qint32>(side, bytes.data() + 22);
        qToLittleEndian<quint16>(1, bytes.data() + 26);
        qToLittleEndian<quint16>(bits, bytes.data() + 28);
    }
    for (int i = 0; i < colours; ++i) {
        const int at = 14 + infoSize + i * entry;
        bytes[at] = char(i * 255 / (colours - 1));
        bytes[at + 1] = char(255 - i * 255 / (colours - 1));
        bytes[at + 2] = char(90);
    }
    const int rowBytes = (side * bits + 31) / 32 * 4;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < rowBytes; ++x)
            bytes.append(char((x * 37 + y * 11) & 0xff));
    return bytes;
}

QString dataUrl(const QByteArray &bytes, const QString &type)
{
    return QStringLiteral("data:image/") + type + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes.toBase64());
}

// The decoders of pictures from outside, each reduced to "did a picture come out".
enum class Decoder { MessageThumbnail, MessagePreview, ThemeDecode, ThemeImport };

bool decodes(Decoder decoder, const QByteArray &bytes, const QString &type)
{
    switch (decoder) {
    case Decoder::MessageThumbnail:
        return !MessageImageCache::decode(dataUrl(bytes, type), MessageImageCache::thumbnailSide).isNull();
    case Decoder::MessagePreview:
        return !MessageImageCache::decode(dataUrl(bytes, type), MessageImageCache::previewSide).isNull();
    case Decoder::ThemeDecode:
        return !ThemePicture::decode(bytes).isNull();
    case Decoder::ThemeImport:
        try {
            return !ThemePicture::render(bytes).full.isEmpty();
        } catch (const std::exception &) {
            return false;
        }
    }
    return false;
}

const QList<QPair<const char *, Decoder>> decoders{{"message thumbnail", Decoder::MessageThumbnail},
                                                   {"message preview", Decoder::MessagePreview},
                                                   {"theme picture", Decoder::ThemeDecode},
                                                   {"theme import", Decoder::ThemeImport}};

// What each decoder of pictures from outside shows: the bitmap a message image or a wallpaper
// decodes to, and for an import the full rendition read back. A null image when it is refused.
QImage shownBy(Decoder decoder, const QByteArray &bytes)
{
    const QString type = QString::fromLatin1(imageDecoding::rasterFormat(bytes));
    switch (decoder) {
    case Decoder::MessageThumbnail:
        return MessageImageCache::decode(dataUrl(bytes, type), MessageImageCache::thumbnailSide);
    case Decoder::MessagePreview:
        return MessageImageCache::decode(dataUrl(bytes, type), MessageImageCache::previewSide);
    case Decoder::ThemeDecode:
        return ThemePicture::decode(bytes);
    case Decoder::ThemeImport:
        try {
            return QImage::fromData(ThemePicture::render(bytes).full, "JPEG");
        } catch (const std::exception &) {
            return {};
        }
    }
    return {};
}

// The most a decode through `decoder` may hold, and so the largest block it may allocate.
qint64 decoderBound(Decoder decoder)
{
    return decoder == Decoder::ThemeImport ? ThemePicture::maxSourcePixels * 4 : qint64(256) << 20;
}

// The two GIFs of 32 and 31 bytes whose logical screens (1280 × 56,065 and 0 × 56,065) are far
// larger than the single empty frame each holds. Qt reports 1280 × 512 and 1533 × 1 for them,
// then decodes onto the whole screen: 1280 × 56,065 (274 MiB) and 1533 × 56,065 (328 MiB).
const QByteArray gifScreenBeyondSize =
    QByteArray::fromHex("474946383961000501db80ff0000000000ffff2cfc0000020001000000000000");
const QByteArray gifScreenOf328MiB =
    QByteArray::fromHex("474946383961000001db80ff0000000000ffff2cfc05010001000000000000");

// A GIF of 38 bytes whose screen is 1200 × 3 and whose first frame, with a colour table of its
// own, lies wholly outside it; the data breaks off after one byte. Qt fills the screen with the
// background colour from the frame's table before it has read that table.
const QByteArray gifFrameOutsideScreen =
    QByteArray::fromHex("474946383961b00403008000000046000000ff2c003d3d0000000100e0001049460001012c3b");

// Counts the times a file is opened or read, through inotify.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &file) : m_fd(inotify_init1(IN_NONBLOCK))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(file).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    // Whether anything touched the file since the last call.
    bool touched()
    {
        char events[4096];
        return read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
};

} // namespace

class TestImageDecoding : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

private Q_SLOTS:
    void processLimitIsSetOnceAtStart()
    {
        QCOMPARE(QImageReader::allocationLimit(), imageDecoding::processLimitMiB);
        // Decoding changes nothing of it, whatever each decoder's own bound.
        const QByteArray png = encoded(gradient(300, 200), "png");
        for (const auto &[name, decoder] : decoders)
            QVERIFY2(decodes(decoder, png, QStringLiteral("png")), name);
        QCOMPARE(QImageReader::allocationLimit(), imageDecoding::processLimitMiB);
    }

    void eachDecoderKeepsItsOwnBound()
    {
        // 6000 × 6000 at 4 bytes a pixel is 137 MiB: above a composer tile's 128 MiB, within a
        // message image's 256 MiB. Neither decode changes what the other allows.
        QImage big(6000, 6000, QImage::Format_RGB32);
        big.fill(qRgb(30, 120, 200));
        const QByteArray png = encoded(big, "png");
        big = QImage();
        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader tile;
        QVERIFY(imageDecoding::openRaster(tile, &buffer));
        QCOMPARE(imageDecoding::decodeBytes(tile), qint64(6000) * 6000 * 4);
        QVERIFY(imageDecoding::read(tile, qint64(128) << 20).isNull());
        const QImage message = MessageImageCache::decode(dataUrl(png, QStringLiteral("png")), 900);
        QCOMPARE(message.size(), QSize(900, 900));
        QCOMPARE(QImageReader::allocationLimit(), imageDecoding::processLimitMiB);
    }

    void scaledReadsCountTheirScaledSize()
    {
        QBuffer buffer;
        buffer.setData(encoded(gradient(2000, 1000), "jpeg"));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader;
        QVERIFY(imageDecoding::openRaster(reader, &buffer));
        QCOMPARE(imageDecoding::decodeBytes(reader), qint64(2000) * 1000 * 4);
        reader.setScaledSize(QSize(250, 125)); // JPEG scales while reading, here by 1/8
        QCOMPARE(imageDecoding::decodeBytes(reader), qint64(250) * 125 * 4);
        QCOMPARE(imageDecoding::read(reader, 250 * 125 * 4).size(), QSize(250, 125));
    }

    void rasterFormatsFromTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n....", 12) << QByteArray("png");
        QTest::newRow("JPEG") << QByteArray("\xff\xd8\xff\xe0") << QByteArray("jpeg");
        QTest::newRow("GIF") << QByteArray("GIF89a..") << QByteArray("gif");
        QTest::newRow("WebP") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << QByteArray("webp");
        QTest::newRow("BMP") << QByteArray("BM....") << QByteArray("bmp");
        QTest::newRow("TIFF") << QByteArray("II*\0....", 8) << QByteArray("tiff");
        QTest::newRow("RIFF but no WebP") << QByteArray("RIFF\x10\0\0\0WAVE", 12) << QByteArray();
        QTest::newRow("SVG") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'>") << QByteArray();
        QTest::newRow("SVG after an XML declaration")
            << QByteArray("<?xml version='1.0'?><svg>") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void rasterFormatsFromTheirBytes()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, format);
        QCOMPARE(imageDecoding::rasterFormat(head), format);
    }

    void wholeRasterPicturesDecode_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        const QImage image = gradient(120, 80);
        QList<QPair<const char *, QByteArray>> pictures{{"png", encoded(image, "png")},
                                                        {"jpeg", encoded(image, "jpeg")},
                                                        {"webp", encoded(image, "webp")},
                                                        {"tiff", encoded(image, "tiff")},
                                                        {"bmp", encoded(image, "bmp")}};
        for (const auto &[format, bytes] : pictures)
            for (const auto &[name, decoder] : decoders)
                QTest::addRow("%s, %s", format, name) << int(decoder) << bytes << QString::fromLatin1(format);
    }
    void wholeRasterPicturesDecode()
    {
        QFETCH(int, decoder);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(decodes(Decoder(decoder), bytes, type));
    }

    void outsidePicturesThatDoNotDecodeWholeAreRefused_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("type");
        // 64 × 64 at 24 bits declared, three bytes of pixels given (57 bytes in all).
        const QByteArray truncatedBmp = bmpHeader(64, 64, 24, 0) + QByteArray("\x10\x20\x30", 3);
        QByteArray missingLastRow = encoded(gradient(64, 64), "bmp");
        missingLastRow.chop(64 * 3);
        // Run-length coded, ending at once: the reader leaves every pixel unwritten.
        QByteArray runLength = bmpHeader(64, 64, 8, 1, 256);
        runLength.append(QByteArray("\x00\x01", 2));
        const QByteArray png = encoded(gradient(200, 200), "png");
        const QList<QPair<const char *, QByteArray>> broken{
            {"BMP of 57 bytes declaring 64 x 64", truncatedBmp},
            {"BMP missing its last row", missingLastRow},
            {"run-length BMP ended early", runLength},
            {"PNG cut at 60 %", png.left(png.size() * 6 / 10)},
            {"PNG header claiming 100000 x 100000", PreviewFixtures::pngClaiming(100000, 100000)}};
        for (const auto &[what, bytes] : broken)
            for (const auto &[name, decoder] : decoders)
                QTest::addRow("%s, %s", what, name) << int(decoder) << bytes << QStringLiteral("png");
    }
    void outsidePicturesThatDoNotDecodeWholeAreRefused()
    {
        QFETCH(int, decoder);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, type);
        QVERIFY(!decodes(Decoder(decoder), bytes, type));
    }

    // A picture from outside cut short anywhere is refused, or every pixel it shows is defined by
    // its bytes: decoded onto a bitmap filled with 0x00 and onto one filled with 0xff (Qt's
    // readers write into a bitmap of the size and format they decode to when handed one), the
    // two come out alike, and like the decode the program makes.
    void cutPicturesAreRefusedOrFullyDefined_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected"); // 1: must decode, -1: must be refused, 0: either
        const QImage image = gradient(64, 64);
        QByteArray progressive;
        {
            QBuffer buffer(&progressive);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setProgressiveScanWrite(true);
            QVERIFY(writer.write(image));
        }
        QByteArray lossless;
        {
            QBuffer buffer(&lossless);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "webp");
            writer.setQuality(100);
            QVERIFY(writer.write(image));
        }
        const QList<std::tuple<const char *, QByteArray, bool>> pictures{
            {"PNG", encoded(image, "png"), true},
            {"JPEG", encoded(image, "jpeg"), true},
            {"progressive JPEG", progressive, true},
            {"GIF", gifBytes(64, 64), true},
            {"WebP", encoded(image, "webp"), true},
            {"lossless WebP", lossless, true},
            {"TIFF", encoded(image, "tiff"), true},
            {"BMP of 24 bits", encoded(image, "bmp"), true},
            {"BMP of 8 bits", indexedBmp(8, BmpOffset::AfterTable), true},
            {"BMP of 4 bits", indexedBmp(4, BmpOffset::AfterTable), true},
            {"BMP of 1 bit", indexedBmp(1, BmpOffset::AfterTable), true},
            {"OS/2 BMP of 8 bits", indexedBmp(8, BmpOffset::AfterTable, true), true},
            {"BMP of 8 bits, data offset 0", indexedBmp(8, BmpOffset::Zero), false},
            {"BMP of 8 bits, data offset inside the table", indexedBmp(8, BmpOffset::InsideTable), false},
            {"BMP of 8 bits, data offset inside the header", indexedBmp(8, BmpOffset::InsideHeader), false},
            {"OS/2 BMP of 8 bits, data offset inside the table", indexedBmp(8, BmpOffset::InsideTable, true),
             false}};
        for (const auto &[what, bytes, wellFormed] : pictures) {
            QVERIFY(!bytes.isEmpty());
            // Whole, a well-formed picture decodes; a BMP whose offset points into its headers
            // or table is refused even whole.
            QTest::addRow("%s, whole", what) << bytes << (wellFormed ? 1 : -1);
            for (const int percent : {30, 60, 90})
                QTest::addRow("%s, cut at %d %%", what, percent)
                    << bytes.left(bytes.size() * percent / 100) << 0;
            QTest::addRow("%s, without its last 16 bytes", what) << bytes.chopped(16) << 0;
            QTest::addRow("%s, without its last byte", what) << bytes.chopped(1) << 0;
        }
    }
    void cutPicturesAreRefusedOrFullyDefined()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        // The picture as read onto a bitmap filled with `fill`; none when it is refused.
        const auto decodedOver = [&bytes](uchar fill) -> std::optional<QImage> {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader;
            if (!imageDecoding::openRaster(reader, &buffer))
                return std::nullopt;
            QImage image(reader.size(), reader.imageFormat());
            if (!image.isNull()) {
                if (image.format() == QImage::Format_Indexed8)
                    image.setColorCount(256);
                std::memset(image.bits(), fill, size_t(image.sizeInBytes()));
            }
            if (!reader.read(&image) || image.isNull())
                return std::nullopt;
            return image;
        };
        const std::optional<QImage> overZeros = decodedOver(0x00);
        const std::optional<QImage> overOnes = decodedOver(0xff);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader;
        const QImage decoded = imageDecoding::openRaster(reader, &buffer)
                                   ? imageDecoding::read(reader, qint64(1) << 20)
                                   : QImage();
        QCOMPARE(overZeros.has_value(), overOnes.has_value());
        QCOMPARE(!decoded.isNull(), overZeros.has_value());
        if (expected != 0)
            QCOMPARE(!decoded.isNull(), expected > 0);
        if (overZeros) {
            QCOMPARE(*overZeros, *overOnes);
            QCOMPARE(decoded.convertToFormat(QImage::Format_ARGB32),
                     overZeros->convertToFormat(QImage::Format_ARGB32));
        }
    }

    // Every BMP layout, through every decoder of pictures from outside, decoded twice: once with
    // every new block the allocator hands out filled with 0x00, once with 0xff. A whole file
    // shows exactly the pixels it holds, the right way up, the same both times; a file cut short
    // or whose rows are not where its offset says is refused by both.
    void bmpLayoutsShowTheirPixelsOrAreRefused_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QImage>("pixels");
        QTest::addColumn<bool>("shows");
        for (const bmpVariants::Variant &variant : bmpVariants::all())
            for (const auto &[name, decoder] : decoders)
                if (decoder != Decoder::MessageThumbnail)
                    QTest::addRow("%s, %s", variant.name.constData(), name)
                        << int(decoder) << variant.bytes << variant.pixels
                        << (variant.expect == bmpVariants::Expect::Shows);
    }
    void bmpLayoutsShowTheirPixelsOrAreRefused()
    {
        QFETCH(int, decoder);
        QFETCH(QByteArray, bytes);
        QFETCH(QImage, pixels);
        QFETCH(bool, shows);
        const auto shownOver = [&](uchar fill) {
            const allocations::Watch watch(fill);
            return shownBy(Decoder(decoder), bytes);
        };
        const QImage overZeros = shownOver(0x00);
        const QImage overOnes = shownOver(0xff);
        QCOMPARE(overZeros.isNull(), !shows);
        QCOMPARE(overOnes.isNull(), !shows);
        if (!shows)
            return;
        QCOMPARE(bmpVariants::comparable(overZeros), bmpVariants::comparable(overOnes));
        if (Decoder(decoder) == Decoder::ThemeImport)
            QCOMPARE(overZeros.size(), pixels.size()); // a JPEG now: the size, upright or not
        else
            QCOMPARE(bmpVariants::comparable(overZeros), bmpVariants::comparable(pixels));
    }

    // What a JPEG read holds is what decodeBytes() counts: no block the decode allocates is
    // larger, whether libjpeg keeps the coefficients of a progressive picture, decodes at an
    // eighth that is not the scaled size, or Qt scales afterwards.
    void jpegReadsHoldNoMoreThanCounted_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<QSize>("decoded");
        const QImage photo = gradient(1600, 1200);
        const QList<QPair<const char *, QByteArray>> pictures{
            {"baseline", jpegOf(photo, false)},
            {"progressive", jpegOf(photo, true)},
            {"progressive grey", jpegOf(photo.convertToFormat(QImage::Format_Grayscale8), true)}};
        const QList<QPair<const char *, QSize>> scales{{"whole", QSize()},
                                                       {"at 1/8", QSize(200, 150)},
                                                       {"below 1/8", QSize(150, 113)},
                                                       {"between 3/8 and 4/8", QSize(700, 525)},
                                                       {"at its own size", QSize(1600, 1200)}};
        for (const auto &[kind, bytes] : pictures)
            for (const auto &[scale, size] : scales)
                QTest::addRow("%s, %s", kind, scale)
                    << bytes << size << (size.isValid() ? size : photo.size());
    }
    void jpegReadsHoldNoMoreThanCounted()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, scaled);
        QFETCH(QSize, decoded);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader;
        QVERIFY(imageDecoding::openRaster(reader, &buffer));
        if (scaled.isValid())
            reader.setScaledSize(scaled);
        const qint64 counted = imageDecoding::decodeBytes(reader);
        const allocations::Watch watch;
        QCOMPARE(imageDecoding::read(reader, counted).size(), decoded);
        if (!allocations::available())
            QSKIP("the allocator cannot be watched in this build");
        const QByteArray largest = QByteArray::number(qulonglong(watch.largest()));
        QVERIFY2(qint64(watch.largest()) <= counted,
                 (largest + " > " + QByteArray::number(counted)).constData());
    }

    // What decodeBytes() counts for a JPEG, from its headers: the bitmap at the eighth Qt picks,
    // and the larger of libjpeg's coefficients (a progressive picture) and Qt's scaled copy (and
    // for grey, the 4-byte copy it scales through). Colour pictures here sample their colour at
    // half the brightness's resolution each way, as Qt writes them.
    void jpegCountsFollowTheDecoder_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("scaled");
        QTest::addColumn<qint64>("counted");
        const QImage small = gradient(16, 16);
        const QByteArray progressive = jpegOf(small, true);
        const QByteArray baseline = jpegOf(small, false);
        const QByteArray grey = jpegOf(small.convertToFormat(QImage::Format_Grayscale8), true);
        // 1500 × 1500 at 1/8; 1500 × 1500 blocks of brightness, 750 × 750 of each colour.
        QTest::newRow("progressive 12000 x 12000 to 900 x 900")
            << jpegClaiming(progressive, QSize(12000, 12000)) << QSize(900, 900)
            << qint64(1500) * 1500 * 4 + (qint64(1500) * 1500 + 2 * 750 * 750) * 128;
        QTest::newRow("baseline 65500 x 65500 to 900 x 900")
            << jpegClaiming(baseline, QSize(65500, 65500)) << QSize(900, 900)
            << qint64(8188) * 8188 * 4 + 900 * 900 * 4;
        QTest::newRow("baseline 65500 x 65500 whole")
            << jpegClaiming(baseline, QSize(65500, 65500)) << QSize() << qint64(65500) * 65500 * 4;
        // 4/8 is the smallest eighth at least 700 wide: 800 × 600, then scaled.
        QTest::newRow("baseline 1600 x 1200 to 700 x 525")
            << jpegClaiming(baseline, QSize(1600, 1200)) << QSize(700, 525)
            << qint64(800 * 600 + 700 * 525) * 4;
        QTest::newRow("baseline 1600 x 1200 to 200 x 150, an eighth")
            << jpegClaiming(baseline, QSize(1600, 1200)) << QSize(200, 150) << qint64(200 * 150) * 4;
        QTest::newRow("progressive grey 1600 x 1200 to 150 x 113")
            << jpegClaiming(grey, QSize(1600, 1200)) << QSize(150, 113)
            << qint64(200 * 150) * 4 + qMax(qint64(200 * 150) * 128, qint64(150 * 113 + 200 * 150) * 4);
        QTest::newRow("progressive 1601 x 1199 whole: blocks rounded up to whole units")
            << jpegClaiming(progressive, QSize(1601, 1199)) << QSize()
            << qint64(1601) * 1199 * 4 + (qint64(202) * 150 + 2 * 101 * 75) * 128;
    }
    void jpegCountsFollowTheDecoder()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, scaled);
        QFETCH(qint64, counted);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader;
        QVERIFY(imageDecoding::openRaster(reader, &buffer));
        if (scaled.isValid())
            reader.setScaledSize(scaled);
        QCOMPARE(imageDecoding::decodeBytes(reader), counted);
    }

    // JPEG headers of a few hundred bytes claiming pictures far beyond what any decoder allows:
    // a progressive 12,000 × 12,000 (libjpeg would keep 275 MiB of coefficients for its
    // brightness alone, at any scale) and a baseline 65,500 × 65,500 (libjpeg decodes no smaller
    // than 1/8: 8188 × 8188, 256 MiB, before Qt scales it). Every decoder refuses both before
    // allocating, over memory filled with 0x00 and with 0xff alike.
    void jpegHeadersOfHugePicturesAreRefusedBeforeDecoding_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<QByteArray>("bytes");
        const QImage small = gradient(16, 16);
        const QList<QPair<const char *, QByteArray>> pictures{
            {"progressive 12000 x 12000", jpegClaiming(jpegOf(small, true), QSize(12000, 12000))},
            {"baseline 65500 x 65500", jpegClaiming(jpegOf(small, false), QSize(65500, 65500))}};
        for (const auto &[what, bytes] : pictures)
            for (const auto &[name, decoder] : decoders)
                QTest::addRow("%s, %s", what, name) << int(decoder) << bytes;
    }
    void jpegHeadersOfHugePicturesAreRefusedBeforeDecoding()
    {
        QFETCH(int, decoder);
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        for (const uchar fill : {uchar(0x00), uchar(0xff)}) {
            const allocations::Watch watch(fill);
            const QImage shown = shownBy(Decoder(decoder), bytes);
            if (allocations::available())
                QVERIFY2(qint64(watch.largest()) <= decoderBound(Decoder(decoder)),
                         QByteArray::number(qulonglong(watch.largest())).constData());
            QVERIFY(shown.isNull());
        }
        if (!allocations::available())
            QSKIP("the allocator cannot be watched in this build");
    }

    // A picture whose first frame leaves part of its canvas to the reader shows only pixels the
    // reader wrote: decoded with every new block (however small) filled with 0x00 and then with
    // 0xff, both decodes show the same, or both are refused. Qt fills a GIF's canvas from the
    // frame's own colour table before reading it, and clears an animated WebP's canvas only when
    // the picture has alpha; those are refused, the rest show.
    void framesShowOnlyWhatTheirReaderWrote_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shows");
        const QSize screen(64, 48);
        const QRect inside(8, 8, 32, 24);
        const QRect whole(QPoint(0, 0), screen);
        const QList<std::tuple<const char *, QByteArray, bool>> pictures{
            {"GIF frame outside its screen", gifFrameOutsideScreen, false},
            {"GIF frame with its own table holding the background",
             gifBytes(GifLayout{screen, inside, true, 1, 4}), false},
            {"GIF frame with its own table holding the transparent index",
             gifBytes(GifLayout{screen, inside, false, 0, 4, 2}), false},
            {"GIF frame with its own table, background beyond it",
             gifBytes(GifLayout{screen, inside, true, 200, 4}), true},
            {"GIF frame with the global table only", gifBytes(GifLayout{screen, inside, true, 3}), true},
            {"GIF frame without any table", gifBytes(GifLayout{screen, inside, false, 0}), true},
            {"GIF frame covering its screen with its own table",
             gifBytes(GifLayout{screen, whole, true, 1, 4}), true},
            {"animated WebP without alpha, frame inside", animatedWebp(screen, inside, false), false},
            {"animated WebP without alpha, frame covering", animatedWebp(screen, whole, false), true},
            {"animated WebP with alpha, frame inside", animatedWebp(screen, inside, true), true}};
        for (const auto &[what, bytes, shows] : pictures)
            for (const auto &[name, decoder] : decoders)
                QTest::addRow("%s, %s", what, name) << int(decoder) << bytes << shows;
    }
    void framesShowOnlyWhatTheirReaderWrote()
    {
        QFETCH(int, decoder);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shows);
        const auto shownOver = [&](uchar fill) {
            const allocations::Watch watch(fill, 1);
            return shownBy(Decoder(decoder), bytes);
        };
        const QImage overZeros = shownOver(0x00);
        const QImage overOnes = shownOver(0xff);
        if (!overZeros.isNull() && !overOnes.isNull())
            QCOMPARE(bmpVariants::comparable(overZeros), bmpVariants::comparable(overOnes));
        QCOMPARE(overZeros.isNull(), !shows);
        QCOMPARE(overOnes.isNull(), !shows);
    }

    void sizeIsWhatTheDecoderBuilds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        for (const bmpVariants::Variant &variant : bmpVariants::all())
            if (variant.expect == bmpVariants::Expect::Shows)
                QTest::newRow(variant.name.constData()) << variant.bytes << variant.pixels.size();
        QTest::newRow("GIF, screen beyond its frame") << gifScreenBeyondSize << QSize(1280, 56065);
        QTest::newRow("GIF, screen without width") << gifScreenOf328MiB << QSize(1533, 56065);
        QTest::newRow("GIF, frame inside its screen") << gifBytes(64, 48) << QSize(64, 48);
    }
    void sizeIsWhatTheDecoderBuilds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader;
        QVERIFY(imageDecoding::openRaster(reader, &buffer));
        QCOMPARE(imageDecoding::size(reader), size);
        QCOMPARE(imageDecoding::decodeBytes(reader), imageDecoding::bitmapBytes(size));
        // What Qt decodes, where the bitmap is small enough to try.
        if (imageDecoding::bitmapBytes(size) <= qint64(64) << 20)
            QCOMPARE(reader.read().size(), size);
    }

    // A GIF's logical screen is what Qt allocates, whatever size it reports: each decoder counts
    // it, refuses what exceeds its bound and allocates no larger block than that bound.
    void gifScreensCountAgainstEachBound_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refused");
        for (const auto &[name, decoder] : decoders) {
            // 274 MiB: beyond a message image's or a wallpaper's 256 MiB, within an import's
            // 80,000,000 pixels.
            QTest::addRow("screen of 274 MiB, %s", name)
                << int(decoder) << gifScreenBeyondSize << (decoder != Decoder::ThemeImport);
            QTest::addRow("screen of 328 MiB, %s", name) << int(decoder) << gifScreenOf328MiB << true;
        }
    }
    void gifScreensCountAgainstEachBound()
    {
        QFETCH(int, decoder);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refused);
        const allocations::Watch watch;
        const QImage shown = shownBy(Decoder(decoder), bytes);
        QCOMPARE(shown.isNull(), refused);
        if (!allocations::available())
            QSKIP("the allocator cannot be watched in this build");
        QVERIFY2(qint64(watch.largest()) <= decoderBound(Decoder(decoder)),
                 QByteArray::number(qulonglong(watch.largest())).constData());
    }

    // Qt's PNG reader scales while reading only 8-bit colour that is not interlaced; a palette
    // picture is decoded whole and scaled afterwards (through a 4-byte copy), so its whole size
    // counts: 9000 × 9000 is beyond a message image's 256 MiB, however small its preview.
    void pngDecodedWholeCountsItsWholeSize_data()
    {
        QTest::addColumn<int>("decoder");
        QTest::newRow("message thumbnail") << int(Decoder::MessageThumbnail);
        QTest::newRow("message preview") << int(Decoder::MessagePreview);
    }
    void pngDecodedWholeCountsItsWholeSize()
    {
        QFETCH(int, decoder);
        static const QByteArray palette = [] {
            QImage image(9000, 9000, QImage::Format_Indexed8);
            image.setColorTable({qRgb(20, 90, 160), qRgb(240, 240, 240)});
            image.fill(1);
            return encoded(image, "png");
        }();
        QCOMPARE(quint8(palette.at(25)), quint8(3)); // a palette PNG
        const allocations::Watch watch;
        QVERIFY(shownBy(Decoder(decoder), palette).isNull());
        if (!allocations::available())
            QSKIP("the allocator cannot be watched in this build");
        QVERIFY2(qint64(watch.largest()) <= decoderBound(Decoder(decoder)),
                 QByteArray::number(qulonglong(watch.largest())).constData());
    }

    void svgNamingALocalFileOpensNothing_data()
    {
        QTest::addColumn<int>("decoder");
        for (const auto &[name, decoder] : decoders)
            QTest::newRow(name) << int(decoder);
    }
    void svgNamingALocalFileOpensNothing()
    {
        QFETCH(int, decoder);
        const QString local = PreviewFixtures::write(folder.path(), QStringLiteral("private.png"),
                                                     encoded(gradient(8, 8), "png"));
        QVERIFY(!local.isEmpty());
        OpenWatch watch(local);
        QVERIFY(watch.valid());
        const QByteArray svg =
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
            " width='40' height='40'><image xlink:href='" +
            QFile::encodeName(local) + "' width='40' height='40'/></svg>";
        QVERIFY(!decodes(Decoder(decoder), svg, QStringLiteral("svg+xml")));
        QVERIFY(!watch.touched());
    }
};

QTEST_GUILESS_MAIN(TestImageDecoding)
#include "tst_imagedecoding.moc"
