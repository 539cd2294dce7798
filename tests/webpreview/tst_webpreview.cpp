#include "conversation/preview/views/ArticleView.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "webpreview/GuardedWebPage.h"
#include "webpreview/WebArticleView.h"
#include "webpreview/WebPreview.h"

#include <QApplication>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

// The web page preview's rules, checked on the page and profile objects without rendering:
// which navigations go through, that no window opens, that nothing is kept, and that the
// reference preview uses the engine once installed and loads a changed address.
class TestWebPreview : public QObject
{
    Q_OBJECT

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
    void initTestCase() { WebPreview::install(); }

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

    void refusedAddressesAreNotLoaded()
    {
        WebArticleView view;
        view.load(QUrl("file:///etc/passwd"));
        QCOMPARE(view.url(), QUrl("file:///etc/passwd"));
        QCOMPARE(view.view()->url(), QUrl());
        QVERIFY(!view.loading());
    }

    void previewUsesTheEngineAndLoadsNewAddresses()
    {
        ReferencePreview preview(nullptr, QUrl("http://127.0.0.1:9/甲"));
        auto *web = qobject_cast<WebArticleView *>(preview.articleView());
        QVERIFY(web);
        QCOMPARE(web->url(), QUrl("http://127.0.0.1:9/甲"));
        preview.setUrl(QUrl("http://127.0.0.1:9/乙"));
        QCOMPARE(preview.articleView(), web); // the same view, now on the new address
        QCOMPARE(web->url(), QUrl("http://127.0.0.1:9/乙"));
        QTRY_COMPARE(web->view()->page()->requestedUrl(), QUrl("http://127.0.0.1:9/乙"));
    }
};

// The engine wants its start-up attributes before the application object exists.
int main(int argc, char *argv[])
{
    WebPreview::prepare();
    QApplication app(argc, argv);
    TestWebPreview test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webpreview.moc"
