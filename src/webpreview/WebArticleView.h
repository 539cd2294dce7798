#pragma once
// The web page preview on the web engine: one off-the-record profile per view (nothing the page
// stores survives it), a guarded page (http and https only, no new windows), every download
// cancelled, and a load that has not finished after 60 seconds stopped.

#include "conversation/preview/views/ArticleView.h"

class GuardedWebPage;
class QTimer;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;

class WebArticleView : public ArticleView
{
    Q_OBJECT

public:
    explicit WebArticleView(QWidget *parent = nullptr);
    ~WebArticleView() override;

    void load(const QUrl &url) override;
    QUrl url() const override { return m_url; }

    QWebEngineProfile *profile() const { return m_profile; }
    GuardedWebPage *page() const { return m_page; }
    QWebEngineView *view() const { return m_view; }
    bool loading() const;

    // Cancels the download; the preview saves nothing from a web page.
    static void refuse(QWebEngineDownloadRequest *download);

private:
    QUrl m_url;
    QWebEngineProfile *m_profile;
    GuardedWebPage *m_page;
    QWebEngineView *m_view;
    QTimer *m_timeout;
};
