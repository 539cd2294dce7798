// The local picture library: import limits, the two renditions, the index and its rollback,
// opening a damaged index, the hidden list, and imports that overlap.
#include "appearance/ThemeLibrary.h"
#include "model/RelayError.h"
#include "support/FakeThemes.h"
#include "support/PreviewFixtures.h"
#include "support/TaskProbe.h"
#include "support/ImageBytes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An absent turn becomes an empty set of transformations, so one helper makes pictures with and
// without an orientation.
QByteArray encoded(const QImage &image, const char *format,
                   std::optional<QImageIOHandler::Transformation> turn = {})
{
    return imageBytes::encoded(image, format, turn ? QImageIOHandler::Transformations(*turn)
                                                   : QImageIOHandler::Transformations());
}

// One bit per pixel keeps the largest pictures affordable: 10000 × 8000 takes about 10 MB in
// memory, where 32-bit pixels would take 320 MB. The uniform fill compresses to a small file, so
// the pixel limit decides the outcome and not the 20 MiB one.
QByteArray monoPng(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.fill(1);
    return encoded(image, "png");
}

// Reads the stored size without letting the reader apply an orientation. A rendition that still
// relied on its tag would show up here with width and height swapped.
QSize sizeOf(const QString &file)
{
    QImageReader reader(file);
    reader.setAutoTransform(false);
    return reader.size();
}

} // namespace

class TestThemeLibrary : public QObject
{
    Q_OBJECT

    QTemporaryDir m_settings;
    // Replaced before each test. Assigning the new directory destroys the old one, which removes
    // its files from disk.
    std::unique_ptr<QTemporaryDir> m_root;

    // A subfolder of the temporary directory, so the source pictures written beside it are not
    // counted by pictureFiles().
    QString folder() const { return m_root->path() + QStringLiteral("/ThemeLibrary"); }
    QString source(const QString &name, const QByteArray &bytes) const
    {
        return PreviewFixtures::write(m_root->path(), name, bytes);
    }
    // Returns while the import is still running. Callers wait for done and then look at value or
    // error.
    static std::shared_ptr<TaskProbe<ThemeLibrary::Photo>> import(ThemeLibrary &library, const QString &path)
    {
        return probe(library.importPhoto(path));
    }
    // One finished import leaves two files here, the full picture and its thumbnail. A folder that
    // does not exist gives an empty list.
    QStringList pictureFiles() const
    {
        return QDir(folder()).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    }

private Q_SLOTS:
    // The organization name and path must be set before the first QSettings object is made,
    // because objects that already exist keep their old location.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("orvane-test"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        // The settings directory is shared by the whole class, so a hidden list left by one test
        // would otherwise reach the next.
        QSettings().clear();
    }

    void importLimits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const QByteArray small = FakeThemes::picture(QSize(40, 30), Qt::red, Qt::blue);
        const qint64 limit = 20 * 1024 * 1024;
        // The zero bytes follow a complete picture, so the decoder still finds 40 × 30 pixels and
        // just the byte count moves: 20,971,520 passes and 20,971,521 does not.
        QTest::newRow("exactly 20 MiB") << small + QByteArray(limit - small.size(), '\0') << QString();
        QTest::newRow("20 MiB and one byte")
            << small + QByteArray(limit + 1 - small.size(), '\0') << QStringLiteral("请选择20MB以内的图片");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("请选择20MB以内的图片");
        QTest::newRow("80,000,000 pixels") << monoPng(10000, 8000) << QString();
        // One more column of 8000 pixels gives 80,008,000, the smallest step over the limit at
        // this height.
        QTest::newRow("80,000,001 pixels and more")
            << monoPng(10001, 8000) << QStringLiteral("图片格式无效或超过8000万像素");
        // The 60 bytes still begin with the JPEG signature but cannot hold a 600 × 400 picture, so
        // recognising the format is not enough to pass.
        QTest::newRow("truncated JPEG")
            << FakeThemes::picture(QSize(600, 400), Qt::red, Qt::blue, "jpeg").left(60)
            << QStringLiteral("图片格式无效或超过8000万像素");
        QTest::newRow("not an image")
            << QByteArray("名称,作者\n晨光,林清\n") << QStringLiteral("图片格式无效或超过8000万像素");
    }
    void importLimits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        ThemeLibrary library(folder());
        auto outcome = import(library, source(QStringLiteral("壁纸.png"), bytes));
        // The largest row has 80 million pixels to decode and scale, which can outlast the default
        // wait of five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 60000);
        QCOMPARE(outcome->error, error);
        if (error.isEmpty()) {
            QCOMPARE(library.photos().size(), 1);
            QCOMPARE(pictureFiles().size(), 2);
        } else {
            QVERIFY(library.photos().isEmpty());
            QVERIFY(pictureFiles().isEmpty());
            // Neither opening the library nor refusing a picture creates an index.
            QVERIFY(!QFile::exists(folder() + QStringLiteral("/photos.json")));
        }
    }

    void renditionsAndIndex_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("full");
        QTest::addColumn<QSize>("thumbnail");
        // The longer edge is brought down to 360 for the thumbnail: 1000 × 0.36 = 360 and 500 ×
        // 0.36 = 180. The full picture is within 2560 and keeps its size.
        QTest::newRow("1000 × 500") << FakeThemes::picture(QSize(1000, 500), Qt::darkCyan, Qt::black)
                                    << QSize(1000, 500) << QSize(360, 180);
        // Both renditions shrink: 4000 × 0.64 = 2560 with 3000 × 0.64 = 1920, and 4000 × 0.09 =
        // 360 with 3000 × 0.09 = 270.
        QTest::newRow("4000 × 3000 JPEG")
            << FakeThemes::picture(QSize(4000, 3000), Qt::yellow, Qt::darkRed, "jpeg") << QSize(2560, 1920)
            << QSize(360, 270);
        QImage sideways(400, 200, QImage::Format_RGB32);
        sideways.fill(Qt::darkGreen);
        // Stored as 400 × 200 and shown as 200 × 400. The limit applies after turning: the height
        // of 400 becomes 360 and the width of 200 becomes 180.
        QTest::newRow("turned by its orientation tag")
            << encoded(sideways, "jpeg", QImageIOHandler::TransformationRotate90) << QSize(200, 400)
            << QSize(180, 360);
        QTest::newRow("small stays small")
            << FakeThemes::picture(QSize(120, 80), Qt::white, Qt::gray) << QSize(120, 80) << QSize(120, 80);
    }
    void renditionsAndIndex()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, full);
        QFETCH(QSize, thumbnail);
        ThemeLibrary library(folder());
        auto outcome = import(library, source(QStringLiteral("西湖 秋色.v2.jpg"), bytes));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY2(outcome->value, qPrintable(outcome->error));
        const ThemeLibrary::Photo photo = *outcome->value;
        QVERIFY(photo.id.startsWith(QLatin1String("custom-")));
        QCOMPARE(photo.id.size(), 7 + 36);
        QCOMPARE(photo.id, photo.id.toLower());
        // Just the last suffix is dropped from the file name; the space and the earlier dot stay.
        QCOMPARE(photo.name, QStringLiteral("西湖 秋色.v2"));
        // Renditions are upright JPEGs: no orientation is left for a reader to apply.
        QCOMPARE(QImageReader(library.file(photo.id)).format(), QByteArray("jpeg"));
        QCOMPARE(sizeOf(library.file(photo.id)), full);
        QCOMPARE(sizeOf(library.file(photo.id + QStringLiteral("-thumb"))), thumbnail);

        QFile index(folder() + QStringLiteral("/photos.json"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        // The whole array is compared, so a further key in an entry or a changed key name fails
        // here. Indexes already on users' disks depend on this shape.
        QCOMPARE(QJsonDocument::fromJson(index.readAll()).array(),
                 QJsonArray(
                     {QJsonObject{{QStringLiteral("id"), photo.id}, {QStringLiteral("name"), photo.name}}}));
        // A library opened afterwards reads the same index.
        QCOMPARE(ThemeLibrary(folder()).photos().first().id, photo.id);
    }

    void nameKeepsEightyCharacters()
    {
        ThemeLibrary library(folder());
        // 100 user-perceived characters, some of them a letter with a combining accent.
        const auto character = [](int i) {
            return i % 10 == 0 ? QStringLiteral("e\u0301") : QStringLiteral("a");
        };
        // Ten of the 100 characters take two UTF-16 units, so the stem is 110 units long. The
        // first 80 characters take 88 units; a cut at 80 units would keep just 72 characters.
        QString stem;
        for (int i = 0; i < 100; ++i)
            stem += character(i);
        auto outcome = import(library, source(stem + QStringLiteral(".png"),
                                              FakeThemes::picture(QSize(50, 50), Qt::red, Qt::blue)));
        QTRY_VERIFY(outcome->done);
        QVERIFY2(outcome->value, qPrintable(outcome->error));
        QString expected;
        for (int i = 0; i < 80; ++i)
            expected += character(i);
        QCOMPARE(outcome->value->name, expected);
    }

    // The blocking folder is made after the library has opened, so it is the import that fails and
    // not the opening. Both the list in memory and the two written files must be taken back.
    void indexRenameFailureRollsBack()
    {
        ThemeLibrary library(folder());
        // A folder in the index's place: the renditions are written, the index is not.
        QVERIFY(QDir(folder()).mkpath(QStringLiteral("photos.json")));
        auto outcome = import(
            library, source(QStringLiteral("三.png"), FakeThemes::picture(QSize(64, 64), Qt::red, Qt::blue)));
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->value);
        QVERIFY(!outcome->error.isEmpty());
        QVERIFY(library.photos().isEmpty());
        QVERIFY(pictureFiles().isEmpty());
    }

    void damagedIndex_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::newRow("not JSON") << QByteArray("[{\"id\": \"custom-1\"");
        QTest::newRow("an object") << QByteArray("{\"id\": \"custom-1\", \"name\": \"a\"}");
        // The first entry is sound. One bad entry still refuses the whole index instead of being
        // skipped.
        QTest::newRow("an entry without name")
            << QByteArray("[{\"id\": \"custom-1\", \"name\": \"a\"}, {\"id\": \"custom-2\"}]");
        QTest::newRow("a number as name") << QByteArray("[{\"id\": \"custom-1\", \"name\": 7}]");
        QTest::newRow("not an object") << QByteArray("[\"custom-1\"]");
        // Ids become file names in the folder: one that leaves it, or is no picture id, is refused.
        QTest::newRow("id leaving the folder")
            << QByteArray(R"([{"id": "custom-1", "name": "a"}, {"id": "custom-../../secret", "name": "b"}])");
        QTest::newRow("id with a slash") << QByteArray(R"([{"id": "custom-a/b", "name": "a"}])");
        QTest::newRow("absolute path as id") << QByteArray(R"([{"id": "/etc/passwd", "name": "a"}])");
        QTest::newRow("id without its prefix") << QByteArray(R"([{"id": "photo-1", "name": "a"}])");
        // The thumbnail of custom-1 is stored under this very name, so a picture with such an id
        // would collide with it.
        QTest::newRow("id naming a thumbnail") << QByteArray(R"([{"id": "custom-1-thumb", "name": "a"}])");
        // In the raw string the escape reaches the JSON parser, which turns it into a real line
        // feed. A regular expression ending in $ can match before a final line feed and let this
        // id through.
        QTest::newRow("id with a line break") << QByteArray(R"([{"id": "custom-1\n", "name": "a"}])");
        QTest::newRow("empty id") << QByteArray(R"([{"id": "", "name": "a"}])");
    }
    void damagedIndex()
    {
        QFETCH(QByteArray, index);
        QDir().mkpath(folder());
        QFile file(folder() + QStringLiteral("/photos.json"));
        file.open(QIODevice::WriteOnly);
        file.write(index);
        file.close();
        QFile picture(folder() + QStringLiteral("/custom-1.jpg"));
        picture.open(QIODevice::WriteOnly);
        picture.write("x");
        picture.close();
        // The braces matter: ThemeLibrary(folder()) standing alone as a statement would declare a
        // function named folder and open no library.
        QVERIFY_THROWS_EXCEPTION(PlatformError, ThemeLibrary{folder()});
        // Nothing is removed: the files wait for an index that can be read.
        QVERIFY(QFile::exists(folder() + QStringLiteral("/custom-1.jpg")));
        QCOMPARE(QFile(folder() + QStringLiteral("/photos.json")).size(), index.size());
    }

    void folderThatCannotBeMade()
    {
        // A plain file in the path stops the folder from being made whatever rights the user
        // running the test has.
        source(QStringLiteral("blocker"), "a file where a folder should be");
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 ThemeLibrary{m_root->path() + QStringLiteral("/blocker/ThemeLibrary")});
    }

    void hiddenListIsSorted()
    {
        ThemeLibrary library(folder());
        // The ids are hidden out of order and one of them twice, so the expected list shows both
        // the sorting and the removal of duplicates.
        library.hide(QStringLiteral("theme-9"));
        library.hide(QStringLiteral("custom-a"));
        library.hide(QStringLiteral("theme-9"));
        QCOMPARE(QSettings().value(QStringLiteral("deletedThemes.v1")).toStringList(),
                 QStringList({QStringLiteral("custom-a"), QStringLiteral("theme-9")}));
        QCOMPARE(ThemeLibrary(folder()).deleted().size(), 2);
        library.restoreHidden();
        // Restoring removes the key altogether instead of storing an empty list.
        QVERIFY(!QSettings().contains(QStringLiteral("deletedThemes.v1")));
        QVERIFY(library.deleted().isEmpty());
    }

    // The small picture can overtake the large one. An import that wrote back the list as it stood
    // at its own start would lose the other entry, so the result is read through a freshly opened
    // library.
    void overlappingImportsKeepBothEntries()
    {
        ThemeLibrary library(folder());
        auto first =
            import(library, source(QStringLiteral("大.jpg"),
                                   FakeThemes::picture(QSize(3000, 2000), Qt::red, Qt::blue, "jpeg")));
        auto second = import(library, source(QStringLiteral("小.png"),
                                             FakeThemes::picture(QSize(60, 40), Qt::green, Qt::black)));
        QTRY_VERIFY_WITH_TIMEOUT(first->done && second->done, 30000);
        QVERIFY(first->value && second->value);
        QCOMPARE(ThemeLibrary(folder()).photos().size(), 2);
        QCOMPARE(pictureFiles().size(), 4);
    }

    void libraryClosedDuringImport()
    {
        auto library = std::make_unique<ThemeLibrary>(folder());
        auto outcome =
            import(*library, source(QStringLiteral("关闭.jpg"),
                                    FakeThemes::picture(QSize(3000, 2000), Qt::red, Qt::blue, "jpeg")));
        // No events are processed between starting the import and this line, so the library is
        // gone before a result can be delivered. The probe is held separately and must still be
        // told of the end.
        library.reset();
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY(!outcome->value);
        QVERIFY(pictureFiles().isEmpty());
    }
};

// A Q_OBJECT class declared in a .cpp file needs its moc output included in the same file, after
// the class is complete.
QTEST_MAIN(TestThemeLibrary)
#include "tst_themelibrary.moc"
