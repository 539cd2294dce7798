#include "conversation/preview/views/FileInfoCard.h"
#include "conversation/preview/views/FilePreview.h"
#include "conversation/preview/views/PdfEngineLoader.h"
#include "conversation/preview/views/PdfPreview.h"
#include "support/PreviewFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Qt's PDF module is a plugin the client loads the first time it shows a PDF file: previews of
// other files map none of its libraries; without the plugin a PDF file is described by the file
// card; the first PDF loads the plugin this build wrote and shows its pages. The functions run in
// order, in one process, as a user would meet them. This suite links no part of the module.
class TestPdfLoading : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    static bool pdfModuleMapped()
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return !maps.open(QIODevice::ReadOnly) || maps.readAll().contains("libQt6Pdf");
    }

    // Shows `path` in a new file preview and waits until its content (or its card) is shown.
    static std::unique_ptr<FilePreview> show(const QString &path)
    {
        auto preview = std::make_unique<FilePreview>();
        preview->resize(860, 600);
        preview->show();
        QSignalSpy shown(preview.get(), &FilePreview::contentShown);
        preview->setPath(path);
        if (!QTest::qWaitFor([&shown] { return !shown.isEmpty(); }, 60000))
            return nullptr;
        return preview;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        PreviewFixtures::usePdfPlugin();
    }
    void cleanupTestCase() { PdfPreview::setEngine({}); }

    void otherFilesAreShownWithoutTheModule()
    {
        const auto text = show(PreviewFixtures::write(folder.path(), QStringLiteral("说明.txt"), "第一行\n"));
        QVERIFY(text);
        QCOMPARE(text->shownKind(), ReferenceKinds::FileKind::Text);
        QVERIFY(!pdfModuleMapped());
    }

    void withoutThePluginAPdfShowsTheFileCard()
    {
        const QString missing = folder.filePath(QStringLiteral("liborvane_pdfpreview.so"));
        PdfPreview::setEngine([missing] { return PdfEngineLoader::engine({missing}); });
        const auto preview = show(PreviewFixtures::pdf(folder.path(), QStringLiteral("无插件.pdf"), 1));
        QVERIFY(preview);
        QCOMPARE(preview->shownKind(), ReferenceKinds::FileKind::Other);
        QCOMPARE(preview->current(), preview->card());
        QVERIFY(PdfEngineLoader::lastError().contains(missing));
        QVERIFY(!pdfModuleMapped());
    }

    // The executable in the build folder finds the plugin the build wrote beside it.
    void theBuildFolderHoldsThePlugin()
    {
        const QString plugin = PreviewFixtures::pdfPlugin();
        const QStringList places =
            PdfEngineLoader::candidates(QFileInfo(plugin).absolutePath(), QStringLiteral("../lib/orvane"));
        QCOMPARE(places.size(), 2);
        QCOMPARE(places.last(), plugin);
        QCOMPARE(places.first(), QDir::cleanPath(QFileInfo(plugin).absolutePath() +
                                                 QStringLiteral("/../lib/orvane/liborvane_pdfpreview.so")));
    }

    void theFirstPdfLoadsThePlugin()
    {
        PreviewFixtures::usePdfPlugin();
        const auto preview = show(PreviewFixtures::pdf(folder.path(), QStringLiteral("三页.pdf"), 3));
        QVERIFY(preview);
        QVERIFY2(preview->shownKind() == ReferenceKinds::FileKind::Pdf,
                 qPrintable(PdfEngineLoader::lastError()));
        QCOMPARE(preview->current(), preview->pdf());
        QVERIFY(preview->pdf()->isReady());
        QCOMPARE(preview->pdf()->pageCount(), 3);
        QVERIFY(pdfModuleMapped());
        // A file that went away after it was chosen is named as missing by the same view.
        const QString gone = folder.filePath(QStringLiteral("已删除.pdf"));
        preview->setPath(gone);
        QCOMPARE(preview->pdf()->message(), QStringLiteral("找不到此 PDF 文件。"));
        QVERIFY(!preview->pdf()->isReady());
    }
};

QTEST_MAIN(TestPdfLoading)
#include "tst_pdfloading.moc"
