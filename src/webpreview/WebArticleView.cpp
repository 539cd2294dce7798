#include "webpreview/WebArticleView.h"

#include "webpreview/GuardedWebPage.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {
// Sub-resources come from the web or from the page itself; a page never reaches local files
// or other schemes through an image, a frame or a script either.
class ResourceGuard : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme().toLower();
        const bool allowed = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("data") || scheme == QLatin1String("blob");
        if (!allowed)
            info.block(true);
    }
};
} // namespace

WebArticleView::WebArticleView(QWidget *parent)
    : QWidget(parent), m_profile(new QWebEngineProfile(this)), m_page(nullptr),
      m_view(new QWebEngineView(this)), m_timeout(new QTimer(this))
{
    // A profile without a storage name is off the record: cookies, cache and storage stay in
    // memory and go with it.
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setUrlRequestInterceptor(new ResourceGuard(m_profile));
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &WebArticleView::refuse);
    m_page = new GuardedWebPage(m_profile, m_view);
    m_view->setPage(m_page);

    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, m_view, &QWebEngineView::stop);
    connect(m_view, &QWebEngineView::loadStarted, this, [this] { m_timeout->start(); });
    connect(m_view, &QWebEngineView::loadFinished, m_timeout, &QTimer::stop);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

WebArticleView::~WebArticleView()
{
    // The page must go before its profile.
    delete m_view;
    m_view = nullptr;
    m_page = nullptr;
}

void WebArticleView::load(const QUrl &url, std::chrono::milliseconds timeout)
{
    // The first navigation passes the same rule as every later one.
    if (!GuardedWebPage::allows(url))
        return;
    m_timeout->setInterval(timeout);
    m_view->load(url);
}

bool WebArticleView::loading() const
{
    return m_timeout->isActive();
}

void WebArticleView::refuse(QWebEngineDownloadRequest *download)
{
    if (download)
        download->cancel();
}
