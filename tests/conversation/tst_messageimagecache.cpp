#include "conversation/transcript/MessageImageCache.h"
#include "conversation/transcript/views/MessageImage.h"
#include "support/TranscriptFixtures.h"
#include "support/ImageBytes.h"
#include "support/PreviewFixtures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

namespace {

using imageBytes::encoded;

QString dataUrl(const QByteArray &bytes, const QString &mime = "png")
{
    return "data:image/" + mime + ";base64," + QString::fromLatin1(bytes.toBase64());
}

QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The top-left quarter is red, so orientation can be told apart.
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(220, 0, 0));
    return image;
}

// A PNG whose header declares `side` × `side` pixels.
QByteArray declaredPng(quint32 side)
{
    return PreviewFixtures::pngClaiming(side, side);
}

// A data URL of exactly `length` characters holding a valid PNG (padded with zero bytes, which
// image readers ignore after the end of the image).
QString dataUrlOfLength(qsizetype length)
{
    const QByteArray png = encoded(picture(8, 8), "PNG");
    QString prefix = "data:image/png;base64,";
    while ((length - prefix.size()) % 4 != 0)
        prefix.insert(15, 'x'); // a media-type parameter nobody reads
    QByteArray bytes = png;
    bytes.resize((length - prefix.size()) / 4 * 3, '\0');
    return prefix + QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Decoding data-URL images: only strict "data:image/" sources of at most 5 MiB, scaled reads
// bounded to 900 or 4,096 pixels with the orientation applied, refusals of bombs and broken
// files; the cache's limits and its generation; the image view's three states and its preview.
class TestMessageImageCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { MessageImageCache::shared().clear(); }

    void refusedSources_data()
    {
        const QString png = QString::fromLatin1(encoded(picture(20, 10), "PNG").toBase64());
        QTest::addColumn<QString>("source");
        QTest::newRow("web address") << "https://example.com/a.png";
        QTest::newRow("file path") << "/home/user/a.png";
        QTest::newRow("other data type") << "data:text/plain;base64," + png;
        QTest::newRow("upper-case prefix") << "DATA:image/png;base64," + png;
        QTest::newRow("no comma") << "data:image/png;base64" + png;
        QTest::newRow("line break") << "data:image/png;base64," + png.left(8) + "\n" + png.mid(8);
        QTest::newRow("space") << "data:image/png;base64," + png.left(8) + " " + png.mid(8);
        QTest::newRow("missing padding") << "data:image/png;base64," + QString(png).remove('=');
        QTest::newRow("padding inside") << "data:image/png;base64,AA==" + png;
        QTest::newRow("not an image") << dataUrl("hello world, not a picture");
        QTest::newRow("empty payload") << "data:image/png;base64,";
        QTest::newRow("declares 100000 x 100000") << dataUrl(declaredPng(100000));
        QTest::newRow("truncated JPEG") << dataUrl(encoded(picture(300, 200), "JPEG").left(100), "jpeg");
        QTest::newRow("over 5 MiB") << dataUrlOfLength(MessageImageCache::sourceLimit + 1);
    }
    void refusedSources()
    {
        QFETCH(QString, source);
        QVERIFY(MessageImageCache::decode(source, MessageImageCache::thumbnailSide).isNull());
        QVERIFY(MessageImageCache::decode(source, MessageImageCache::previewSide).isNull());
    }

    void decodedSizes_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("side");
        QTest::addColumn<QSize>("size");
        const QString photo = dataUrl(encoded(picture(4000, 3000), "JPEG"), "jpeg");
        QTest::newRow("4000 x 3000 thumbnail") << photo << 900 << QSize(900, 675);
        QTest::newRow("4000 x 3000 preview") << photo << 4096 << QSize(4000, 3000);
        QTest::newRow("small stays small")
            << dataUrl(encoded(picture(120, 80), "PNG")) << 900 << QSize(120, 80);
        QTest::newRow("exactly 5 MiB")
            << dataUrlOfLength(MessageImageCache::sourceLimit) << 900 << QSize(8, 8);
        const QString tall =
            dataUrl(encoded(picture(400, 200), "JPEG", QImageIOHandler::TransformationRotate90), "jpeg");
        QTest::newRow("orientation applied") << tall << 900 << QSize(200, 400);
        QTest::newRow("orientation applied, scaled") << tall << 100 << QSize(50, 100);
    }
    void decodedSizes()
    {
        QFETCH(QString, source);
        QFETCH(int, side);
        QFETCH(QSize, size);
        const QImage image = MessageImageCache::decode(source, side);
        QCOMPARE(image.size(), size);
        if (QTest::currentDataTag() == QByteArray("orientation applied")) {
            // Turned upright: the red quarter moved from the top left to the top right.
            QVERIFY(qRed(image.pixel(image.width() - 10, 10)) > 150);
            QVERIFY(qRed(image.pixel(10, 10)) < 100);
        }
    }

    void thumbnailsAreCachedUnderTheirLimits()
    {
        MessageImageCache &cache = MessageImageCache::shared();
        const QString source = TranscriptFixtures::imageDataUrl(1200, 800);
        const QImage first = cache.image(source, false).result();
        QCOMPARE(first.size(), QSize(900, 600));
        QVERIFY(cache.thumbnail(source));
        QVERIFY(cache.image(source, false).isFinished()); // a hit needs no worker
        const QImage preview = cache.image(source, true).result();
        QCOMPARE(preview.size(), QSize(1200, 800));
        QCOMPARE(cache.count(), 1); // previews are never kept

        // The 49th distinct thumbnail evicts the oldest.
        const QImage small(4, 4, QImage::Format_RGB32);
        for (int i = 0; i < 48; ++i)
            cache.insertThumbnail(QString("data:image/png;base64,%1").arg(i), small);
        QCOMPARE(cache.count(), 48);
        QVERIFY(!cache.thumbnail(source));
        QVERIFY(cache.thumbnail("data:image/png;base64,47"));
    }

    void emptyingDropsDecodesStartedBefore()
    {
        MessageImageCache &cache = MessageImageCache::shared();
        const quint64 before = cache.generation();
        cache.clear();
        QCOMPARE(cache.generation(), before + 1);
        // A decode that began under the old generation finishes after the cache was emptied.
        cache.insertThumbnail("data:image/png;base64,AAAA", QImage(4, 4, QImage::Format_RGB32), before);
        QCOMPARE(cache.count(), 0);
        cache.insertThumbnail("data:image/png;base64,AAAA", QImage(4, 4, QImage::Format_RGB32), before + 1);
        QCOMPARE(cache.count(), 1);

        // End to end: whatever the worker's timing, nothing stays after an emptying.
        const QString source = TranscriptFixtures::imageDataUrl(2000, 1500, "JPEG");
        QFuture<QImage> running = cache.image(source, false);
        cache.clear();
        running.waitForFinished();
        QVERIFY(!cache.thumbnail(source));
    }

    void viewShowsLoadingPictureOrFailure()
    {
        // The one worker is kept busy with a large preview first, so the view's own decode cannot
        // have finished before it is looked at (a fast worker otherwise may finish before the view
        // awaits it, and the view starts out shown).
        const QFuture<QImage> busy =
            MessageImageCache::shared().image(TranscriptFixtures::imageDataUrl(3000, 3000), true);
        MessageImage image(TranscriptFixtures::imageDataUrl(700, 350));
        image.resize(600, 300);
        QCOMPARE(image.state(), MessageImage::State::Loading);
        QCOMPARE(image.heightForWidth(600), 80);
        QTRY_COMPARE(image.state(), MessageImage::State::Shown);
        QCOMPARE(image.sizeHint(), QSize(350, 175)); // fits 350 × 260
        QCOMPARE(image.heightForWidth(200), 100);

        // Double clicks while the preview decodes open it once.
        QSignalSpy previews(&image, &MessageImage::previewReady);
        image.showPreview();
        image.showPreview();
        QTRY_COMPARE(previews.size(), 1);
        QCOMPARE(previews.first().first().value<QImage>().size(), QSize(700, 350));
        QVERIFY(!image.isOpening());

        image.setSource("https://example.com/a.png");
        QTRY_COMPARE(image.state(), MessageImage::State::Failed);
        QCOMPARE(image.accessibleName(), QString("图片暂时无法显示"));
        image.showPreview(); // nothing to open
        QCOMPARE(previews.size(), 1);
    }
};

QTEST_MAIN(TestMessageImageCache)
#include "tst_messageimagecache.moc"
