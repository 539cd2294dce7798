#include "conversation/preview/views/ArticleFallback.h"
#include "conversation/preview/views/ArticleViewFactory.h"
#include "conversation/preview/views/EngineArticleView.h"
#include "conversation/preview/views/FilePreview.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "conversation/preview/views/WebEngineLoader.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Conversation.h"
#include "relay/Diagnostics.h"
#include "store/Store.h"
#include "support/Harnesses.h"
#include "support/PreviewFixtures.h"
#include "workspace/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QtTest>

// The web engine is a plugin the client loads the first time it shows a web page: a client that
// signs in, opens a thread and previews a text file and a PDF has none of the engine's libraries
// mapped and no OpenGL context; a missing plugin leaves the address with the default browser;
// the first web page loads the plugin this build wrote and shows the page through it. The
// functions run in order, in one process, as a user would meet them. This suite links no part
// of the engine.
class TestWebEngineLoading : public QObject
{
    Q_OBJECT

    std::unique_ptr<ThreadsHarness> harness;
    std::unique_ptr<Diagnostics> diagnostics;
    std::unique_ptr<TypographyPreferences> typography;
    std::unique_ptr<MainWindow> window;
    QTemporaryDir folder;
    Store *store = nullptr;

    // The libraries of this process whose file name contains `name`.
    static QStringList mapped(const QString &name)
    {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return {QStringLiteral("(no /proc/self/maps)")};
        QStringList found;
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
            if (line.contains('/') && QFileInfo(path).fileName().contains(name) && !found.contains(path))
                found << path;
        }
        return found;
    }

    // Opens `target` as the store would from a message link and waits for its sheet.
    ReferencePreview *preview(const QString &target)
    {
        store->openReference(target, QStringLiteral("d1"), QStringLiteral("t1"));
        ReferencePreview *sheet = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                sheet = window->findChild<ReferencePreview *>(QStringLiteral("referencePreview"));
                return sheet && sheet->isVisible();
            },
            30000);
        return shown ? sheet : nullptr;
    }

    void closeSheet(ReferencePreview *sheet)
    {
        QPointer<ReferencePreview> guard(sheet);
        sheet->close();
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        harness = std::make_unique<ThreadsHarness>();
        harness->threads.fill(QStringLiteral("d1"), QStringLiteral("t1"), 6);
        harness->threads.files.insert(QStringLiteral("/home/用户/项目/说明.md"),
                                      {QStringLiteral("说明.md"), "# 说明\n\n内容"});
        QFile pdf(PreviewFixtures::pdf(folder.path(), QStringLiteral("设计.pdf"), 2));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        harness->threads.files.insert(QStringLiteral("/home/用户/项目/设计.pdf"),
                                      {QStringLiteral("设计.pdf"), pdf.readAll()});
        harness->service->serve(
            QStringLiteral("/article"),
            FakeService::HttpReply::bytes(
                "<html><body><h1>发布检查清单</h1><p>这是一页用来检查网页预览的说明文字。</p>"
                "</body></html>",
                200, "text/html; charset=utf-8"));

        diagnostics = std::make_unique<Diagnostics>(folder.filePath(QStringLiteral("consent.ini")),
                                                    [](const QNetworkRequest &, const QByteArray &) {});
        diagnostics->setEnabled(false);
        typography = std::make_unique<TypographyPreferences>(folder.filePath(QStringLiteral("type.ini")));
        store = harness->readyStore();
        QVERIFY(store);
        window = std::make_unique<MainWindow>(store, diagnostics.get(), typography.get());
        window->show();
        store->select(Conversation(FakeAccount::thread(QStringLiteral("t1"), QStringLiteral("会话"))),
                      QStringLiteral("d1"));
        QTRY_VERIFY_WITH_TIMEOUT(store->snapshot().has_value(), 30000);
    }
    void cleanupTestCase()
    {
        ArticleViewFactory::setEngine({});
        window.reset();
        harness.reset();
    }

    void filesArePreviewedWithoutTheEngine_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<ReferenceKinds::Presentation>("presentation");
        QTest::newRow("markdown") << "/home/用户/项目/说明.md" << ReferenceKinds::Presentation::Markdown;
        QTest::newRow("pdf") << "/home/用户/项目/设计.pdf" << ReferenceKinds::Presentation::File;
    }
    void filesArePreviewedWithoutTheEngine()
    {
        QFETCH(QString, target);
        QFETCH(ReferenceKinds::Presentation, presentation);
        // The plugin is there to be loaded: only a web page would load it.
        ArticleViewFactory::setEngine(
            [] { return WebEngineLoader::engine({QStringLiteral(ORVANE_WEBPREVIEW_PLUGIN)}); });
        ReferencePreview *sheet = preview(target);
        QVERIFY(sheet);
        QCOMPARE(sheet->presentation(), presentation);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->reading(), 30000);
        QCOMPARE(mapped(QStringLiteral("WebEngine")), QStringList());
        QCOMPARE(mapped(QStringLiteral("libQt6Quick")), QStringList());
        QCOMPARE(QOpenGLContext::globalShareContext(), nullptr);
        closeSheet(sheet);
    }

    void withoutThePluginTheAddressGoesToTheBrowser()
    {
        const QString missing = folder.filePath(QStringLiteral("liborvane_webpreview.so"));
        ArticleViewFactory::setEngine([missing] { return WebEngineLoader::engine({missing}); });
        ReferencePreview *sheet = preview(harness->service->origin().toString() + QStringLiteral("/article"));
        QVERIFY(sheet);
        QVERIFY(qobject_cast<ArticleFallback *>(sheet->articleView()));
        QVERIFY(WebEngineLoader::lastError().contains(missing));
        QVERIFY(PreviewFixtures::saveLightAndDark(sheet, QStringLiteral("webpreview-fallback")));
        QCOMPARE(mapped(QStringLiteral("WebEngine")), QStringList());
        QCOMPARE(QOpenGLContext::globalShareContext(), nullptr);
        closeSheet(sheet);
    }

    // The executable in the build folder finds the plugin the build wrote beside it.
    void theBuildFolderHoldsThePlugin()
    {
        const QString plugin = QStringLiteral(ORVANE_WEBPREVIEW_PLUGIN);
        const QStringList places =
            WebEngineLoader::candidates(QFileInfo(plugin).absolutePath(), QStringLiteral("../lib/orvane"));
        QCOMPARE(places.size(), 2);
        QCOMPARE(places.last(), plugin);
        QCOMPARE(places.first(), QDir::cleanPath(QFileInfo(plugin).absolutePath() +
                                                 QStringLiteral("/../lib/orvane/liborvane_webpreview.so")));
    }

    void theFirstWebPageLoadsTheEngine()
    {
        ArticleViewFactory::setEngine(
            [] { return WebEngineLoader::engine({QStringLiteral(ORVANE_WEBPREVIEW_PLUGIN)}); });
        ReferencePreview *sheet = preview(harness->service->origin().toString() + QStringLiteral("/article"));
        QVERIFY(sheet);
        QVERIFY2(qobject_cast<EngineArticleView *>(sheet->articleView()),
                 qPrintable(WebEngineLoader::lastError()));
        QVERIFY(!mapped(QStringLiteral("libQt6WebEngineCore")).isEmpty());
        QVERIFY(QOpenGLContext::globalShareContext());
        // The engine really fetches the page through the plugin's view.
        QTRY_VERIFY_WITH_TIMEOUT(!harness->service->requests(QStringLiteral("/article")).isEmpty(), 60000);
        // For the screenshot only: the engine draws the page in processes of its own and tells nobody
        // when it has, so this one waits a little; nothing is asserted on it.
        QTest::qWait(500);
        QVERIFY(PreviewFixtures::saveLightAndDark(sheet, QStringLiteral("webpreview-engine")));
        closeSheet(sheet);
    }
};

QTEST_MAIN(TestWebEngineLoading)
#include "tst_webengineloading.moc"
