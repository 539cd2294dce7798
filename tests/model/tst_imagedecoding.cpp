#include "appearance/ThemePicture.h"
#include "conversation/transcript/MessageImageCache.h"
#include "model/ImageDecoding.h"
#include "support/PreviewFixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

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
        reader.setScaledSize(QSize(200, 100)); // JPEG scales while reading
        QCOMPARE(imageDecoding::decodeBytes(reader), qint64(200) * 100 * 4);
        QCOMPARE(imageDecoding::read(reader, 200 * 100 * 4).size(), QSize(200, 100));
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
