/*
 * Checks the file chooser helpers against made-up folders instead of the machine's own set-up. The
 * portal test builds data folders in temporary directories and passes them in; the pictures test
 * points HOME and XDG_CONFIG_HOME at a temporary home and puts both back at its end. Both lay out
 * their files through write(). The filter test needs no files and looks only at the returned
 * strings.
 */
#include "ui/FileChoosers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Where the picture choosers start, which filter they show first, and when the desktop's file
// chooser portal counts as installed.
class TestFileChoosers : public QObject
{
    Q_OBJECT

    static void write(const QString &path, const QByteArray &text)
    {
        // QFile::open() creates a file but not its folders, so nested paths such as
        // dbus-1/services must exist first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

private Q_SLOTS:
    void portalChooserInstalled_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<QByteArray>("backend"); // the interfaces line of a portal backend; "" none
        QTest::addColumn<bool>("secondFolder");  // service and backend in different data folders
        QTest::addColumn<bool>("installed");
        QTest::newRow("GNOME portal")
            << true
            << QByteArray("org.freedesktop.impl.portal.FileChooser;org.freedesktop.impl.portal.Settings;")
            << false << true;
        // The service file lies in the first folder and the backend in the second, so the search
        // must join what it finds over the whole list.
        QTest::newRow("across data folders")
            << true << QByteArray("org.freedesktop.impl.portal.FileChooser;") << true << true;
        // A backend is there, but its interfaces line lacks FileChooser, so it must not count.
        QTest::newRow("keyring backend only")
            << true << QByteArray("org.freedesktop.impl.portal.Secret;") << false << false;
        QTest::newRow("no backend") << true << QByteArray() << false << false;
        QTest::newRow("backend without the portal service")
            << false << QByteArray("org.freedesktop.impl.portal.FileChooser;") << false << false;
    }
    void portalChooserInstalled()
    {
        QFETCH(bool, service);
        QFETCH(QByteArray, backend);
        QFETCH(bool, secondFolder);
        QFETCH(bool, installed);
        QTemporaryDir first;
        QTemporaryDir second;
        if (service)
            write(first.filePath("dbus-1/services/org.freedesktop.portal.Desktop.service"),
                  "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n");
        // An empty interfaces line means no .portal file is written at all, not one with an empty
        // list.
        if (!backend.isEmpty())
            write((secondFolder ? second : first).filePath("xdg-desktop-portal/portals/desk.portal"),
                  "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.desk\nInterfaces=" + backend +
                      "\n");
        QCOMPARE(FileChoosers::portalChooserInstalled({first.path(), second.path()}), installed);
    }

    void imageFiltersStartWithEveryType()
    {
        const QStringList filters = FileChoosers::imageFilters(QStringLiteral("所有支持的图片"));
        // The combined filter plus at least two more.
        QVERIFY(filters.size() > 2);
        QVERIFY(filters.first().startsWith(QStringLiteral("所有支持的图片 (")));
        for (const char *pattern : {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.bmp", "*.webp"})
            QVERIFY2(filters.first().contains(QLatin1String(pattern)), qPrintable(filters.first()));
        // Pictures are imported as raster pictures only: an SVG (which may name local files) or an
        // icon bundle is never offered.
        for (const QString &filter : filters)
            for (const char *pattern : {"*.svg", "*.svgz", "*.icns", "*.ico"})
                QVERIFY2(!filter.contains(QLatin1String(pattern)), qPrintable(filter));
        // Each type's own filter follows, so one type can still be picked alone.
        QVERIFY(std::any_of(filters.begin() + 1, filters.end(), [](const QString &filter) {
            // A filter with *.png but without *.jpg cannot be the combined one, which holds both.
            return filter.contains(QLatin1String("*.png")) && !filter.contains(QLatin1String("*.jpg"));
        }));
    }

    void picturesFolderOrHome()
    {
        QTemporaryDir home;
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
        // QStandardPaths reads this file for the pictures folder and puts the home path in place
        // of $HOME.
        write(home.filePath(".config/user-dirs.dirs"), "XDG_PICTURES_DIR=\"$HOME/图片\"\n");
        // Not made yet: home.
        QCOMPARE(QDir(FileChoosers::picturesFolder()).absolutePath(), QDir(home.path()).absolutePath());
        QVERIFY(QDir().mkpath(home.filePath("图片")));
        // The same call gives a new answer once the folder exists, so the result must not be kept
        // from the first call. Both sides go through QDir, so a trailing slash makes no
        // difference.
        QCOMPARE(QDir(FileChoosers::picturesFolder()).absolutePath(),
                 QDir(home.filePath("图片")).absolutePath());
        qputenv("HOME", savedHome);
        // qgetenv() gives an empty array for an unset variable, so an empty value is restored by
        // unsetting it.
        if (savedConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", savedConfig);
    }
};

// A QCoreApplication is enough, as no window is opened here.
QTEST_GUILESS_MAIN(TestFileChoosers)
#include "tst_filechoosers.moc"
