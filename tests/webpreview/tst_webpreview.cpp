#include "conversation/preview/views/ArticleViewFactory.h"
#include "conversation/preview/views/EngineArticleView.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "conversation/preview/views/WebEngineLoader.h"
#include "model/Durations.h"
#include "webpreview/GuardedWebPage.h"
#include "webpreview/WebArticleView.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

// The web page preview's rules, checked on the page and profile objects without rendering:
// which navigations go through, that no window opens, that nothing is kept, that a load is
// stopped at its time-out, and that the reference preview uses the engine once installed and
// loads a changed address. This suite links the engine's classes; loading them as the plugin
// is tst_webengineloading's.
class TestWebPreview : public QObject
{
    Q_OBJECT

    // The plugin's engine, linked in.
    struct LinkedEngine : WebPageEngine
    {
        WebPage *createPage(QWidget *parent) override { return new WebArticleView(parent); }
    };
    LinkedEngine engine;

    // Reaches the page's decisions as the engine would ask them.
    class ProbePage : public GuardedWebPage
    {
    public:
        using GuardedWebPage::GuardedWebPage;
        bool navigate(const QUrl &url, NavigationType type, bool mainFrame)
        {
            return acceptNavigationRequest(url, type, mainFrame);
        }
        QWebEnginePage *window(WebWindowType type) { return createWindow(type); }
    };

private Q_SLOTS:
    void initTestCase()
    {
        WebEngineLoader::prepareProcess();
        ArticleViewFactory::setEngine([this] { return &engine; });
    }
    void init() { durations::setScale(1.0); }

    void navigationPolicy_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << QUrl("https://example.com/文档") << true;
        QTest::newRow("http") << QUrl("http://127.0.0.1:8080/") << true;
        QTest::newRow("upper case scheme") << QUrl("HTTPS://EXAMPLE.COM/") << true;
        QTest::newRow("local file") << QUrl("file:///etc/passwd") << false;
        QTest::newRow("mail") << QUrl("mailto:dev@example.com") << false;
        QTest::newRow("javascript") << QUrl("javascript:alert(1)") << false;
        QTest::newRow("data") << QUrl("data:text/html,<h1>x</h1>") << false;
        QTest::newRow("our own scheme") << QUrl("orvane-file:///L2V0Yy9wYXNzd2Q=") << false;
        QTest::newRow("custom app") << QUrl("vscode://file/etc/passwd") << false;
        QTest::newRow("ftp") << QUrl("ftp://example.com/a") << false;
        QTest::newRow("no scheme") << QUrl("example.com/a") << false;
        QTest::newRow("empty") << QUrl() << false;
    }
    void navigationPolicy()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, allowed);
        QWebEngineProfile profile;
        ProbePage page(&profile);
        QCOMPARE(GuardedWebPage::allows(url), allowed);
        for (const auto type :
             {QWebEnginePage::NavigationTypeLinkClicked, QWebEnginePage::NavigationTypeTyped,
              QWebEnginePage::NavigationTypeRedirect, QWebEnginePage::NavigationTypeFormSubmitted})
            for (const bool mainFrame : {true, false})
                QCOMPARE(page.navigate(url, type, mainFrame), allowed);
    }

    void noWindowsAndNothingKept()
    {
        WebArticleView view;
        QVERIFY(view.profile()->isOffTheRecord());
        QCOMPARE(view.profile()->persistentCookiesPolicy(), QWebEngineProfile::NoPersistentCookies);
        QVERIFY(view.view()->page() == view.page());
        ProbePage page(view.profile());
        for (const auto type : {QWebEnginePage::WebBrowserWindow, QWebEnginePage::WebBrowserTab,
                                QWebEnginePage::WebDialog, QWebEnginePage::WebBrowserBackgroundTab})
            QCOMPARE(page.window(type), nullptr);
        QVERIFY(!page.settings()->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));
        QVERIFY(!page.settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
        WebArticleView::refuse(nullptr); // a request that vanished is ignored
    }

    void refusedAddressesAreNotLoaded_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("local file") << QUrl("file:///etc/passwd");
        QTest::newRow("our own scheme") << QUrl("orvane-file:///L2V0Yy9wYXNzd2Q=");
        QTest::newRow("javascript") << QUrl("javascript:alert(1)");
    }
    void refusedAddressesAreNotLoaded()
    {
        QFETCH(QUrl, url);
        WebArticleView view;
        view.load(url, std::chrono::seconds(60));
        QCOMPARE(view.view()->url(), QUrl());
        QVERIFY(!view.loading());
        EngineArticleView article(engine);
        article.load(url);
        QCOMPARE(article.url(), url); // the title still names what was asked for
        QCOMPARE(static_cast<WebArticleView *>(article.page())->view()->url(), QUrl());
    }

    // A page that never answers is stopped when its time runs out (60 s, scaled down here).
    void aLoadThatNeverEndsIsStopped()
    {
        QTcpServer silent; // accepts the connection and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        durations::setScale(0.01);
        EngineArticleView article(engine);
        auto *web = static_cast<WebArticleView *>(article.page());
        QSignalSpy started(web->view(), &QWebEngineView::loadStarted);
        QSignalSpy finished(web->view(), &QWebEngineView::loadFinished);
        article.load(QUrl(QString("http://127.0.0.1:%1/slow").arg(silent.serverPort())));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QCOMPARE(started.size(), 1);
        QVERIFY(!web->loading());
        QCOMPARE(finished.first().first().toBool(), false);
    }

    void previewUsesTheEngineAndLoadsNewAddresses()
    {
        ReferencePreview preview(nullptr, QUrl("http://127.0.0.1:9/甲"));
        auto *article = qobject_cast<EngineArticleView *>(preview.articleView());
        QVERIFY(article);
        QCOMPARE(article->url(), QUrl("http://127.0.0.1:9/甲"));
        preview.setUrl(QUrl("http://127.0.0.1:9/乙"));
        QCOMPARE(preview.articleView(), article); // the same view, now on the new address
        QCOMPARE(article->url(), QUrl("http://127.0.0.1:9/乙"));
        auto *web = static_cast<WebArticleView *>(article->page());
        QTRY_COMPARE(web->view()->page()->requestedUrl(), QUrl("http://127.0.0.1:9/乙"));
    }
};

QTEST_MAIN(TestWebPreview)
#include "tst_webpreview.moc"
