#pragma once
// A web page of the preview on the web engine: one off-the-record profile per view (nothing the
// page stores survives it), a guarded page (http and https only, no new windows), every
// download cancelled, and a load that has not finished within its time-out stopped.

#include "conversation/preview/views/WebPageEngine.h"

#include <QWidget>

class GuardedWebPage;
class QTimer;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;

class WebArticleView : public QWidget, public WebPage
{
    Q_OBJECT

public:
    explicit WebArticleView(QWidget *parent = nullptr);
    ~WebArticleView() override;

    QWidget *widget() override { return this; }
    void load(const QUrl &url, std::chrono::milliseconds timeout) override;

    QWebEngineProfile *profile() const { return m_profile; }
    GuardedWebPage *page() const { return m_page; }
    QWebEngineView *view() const { return m_view; }
    bool loading() const;

    // Cancels the download; the preview saves nothing from a web page.
    static void refuse(QWebEngineDownloadRequest *download);

private:
    QWebEngineProfile *m_profile;
    GuardedWebPage *m_page;
    QWebEngineView *m_view;
    QTimer *m_timeout;
};
