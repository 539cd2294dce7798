/*
 * Drives the file dialog that ImageFilePicker::open returns and checks what arrives in a Store,
 * namely the names of its attachments and its notice. Each test takes a store from a fresh harness
 * and opens the dialog over a plain QWidget. A choice is made either through the dialog itself,
 * with selectFile() and accept(), or by emitting filesSelected directly, which skips the dialog's
 * own filtering. The dialog must also go away by itself once it is accepted or rejected, even when
 * the store has been deleted first.
 */
#include "conversation/composer/views/ImageFilePicker.h"
#include "model/Durations.h"
#include "store/Store.h"
#include "support/StoreHarness.h"
#include "ui/FileChoosers.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The composer's open dialog: it asks, and the chosen files reach the store's own checks.
class TestImageFilePicker : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreHarness> harness;
    // One folder serves the whole run, so a picture written again under the same name replaces the
    // one from an earlier row.
    QTemporaryDir folder;

    QString writePng(const QString &name, int side)
    {
        QImage picture(side, side, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString path = folder.filePath(name);
        picture.save(path, "PNG");
        return path;
    }
    // Gives bare names, each in quotes and joined by spaces, as the dialog's name field holds
    // several files. The quotes keep the space inside "截图 一.png" from splitting that name in two.
    static QString quoted(const QStringList &paths)
    {
        QStringList names;
        for (const QString &path : paths)
            names << QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
        return names.join(QLatin1Char(' '));
    }

private Q_SLOTS:
    void initTestCase() { durations::setScale(1.0); }
    void init() { harness = std::make_unique<StoreHarness>(); }
    void cleanup() { harness.reset(); }

    void choiceReachesTheStore_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("attached");
        QTest::newRow("two images") << QStringList{"截图 一.png", "设计稿.png"} << true
                                    << QStringList{"截图 一.png", "设计稿.png"};
        QTest::newRow("cancelled") << QStringList{"截图 一.png"} << false << QStringList{};
    }
    void choiceReachesTheStore()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, accepted);
        QFETCH(QStringList, attached);
        Store *store = harness->makeStore();
        QWidget window;
        window.resize(800, 600);
        window.show();
        QStringList paths;
        for (const QString &name : names)
            paths << writePng(name, 16);

        // QPointer turns null when the dialog is deleted, which is how the wait below sees it go.
        QPointer<QFileDialog> dialog = ImageFilePicker::open(store, &window);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        // It opens in the user's pictures (else home), not the working folder.
        QCOMPARE(dialog->directory().absolutePath(), QDir(FileChoosers::picturesFolder()).absolutePath());
        // This has to come before selectFile(), since the quoted names carry no path and are
        // looked up in the dialog's current directory.
        dialog->setDirectory(folder.path());
        dialog->selectFile(quoted(paths));
        if (accepted) {
            dialog->grab().save("/tmp/composer-image-picker.png");
            // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
            // through the base still runs the file dialog's own version.
            static_cast<QDialog *>(dialog.data())->accept();
        } else {
            dialog->reject();
        }
        // The deletion may come only with a later event, so this runs the event loop until the
        // pointer is null.
        QTRY_VERIFY(!dialog);

        QStringList attachedNames;
        for (const Attachment &image : store->attachments())
            attachedNames << image.name;
        QCOMPARE(attachedNames, attached);
        QCOMPARE(store->notice(), QString());
    }

    void refusedChoiceShowsTheStoresMessage()
    {
        Store *store = harness->makeStore();
        QWidget window;
        const QString text = folder.filePath("说明.txt");
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("不是图片");
        file.close();
        QFileDialog *dialog = ImageFilePicker::open(store, &window);
        // The filter hides the file; a typed name still reaches the store's own check.
        Q_EMIT dialog->filesSelected({text});
        QCOMPARE(store->notice(), QString("仅支持 PNG、JPEG、GIF、WebP 图片"));
        QVERIFY(store->attachments().isEmpty());
        dialog->reject();
    }

    void storeGoneWhileTheDialogIsOpen()
    {
        Store *store = harness->makeStore();
        QWidget window;
        QPointer<QFileDialog> dialog = ImageFilePicker::open(store, &window);
        const QString path = writePng("晚到的图片.png", 8);
        delete store;
        // The choice arrives with its receiver already deleted: it must be dropped without
        // touching the store, and the dialog must still close and go away.
        Q_EMIT dialog->filesSelected({path});
        dialog->reject();
        QTRY_VERIFY(!dialog);
    }
};

QTEST_MAIN(TestImageFilePicker)
#include "tst_imagefilepicker.moc"
