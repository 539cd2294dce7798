#pragma once
// A web page on the web engine plugin, in the reference preview. The page follows the
// engine's rules (off the record, http and https only, no new windows, no downloads); this
// view adds that an address already shown is not loaded again and that a load is stopped when
// it has not finished after 60 seconds.

#include "conversation/preview/views/ArticleView.h"

class WebPage;
class WebPageEngine;

class EngineArticleView : public ArticleView
{
    Q_OBJECT

public:
    EngineArticleView(WebPageEngine &engine, QWidget *parent = nullptr);

    void load(const QUrl &url) override;
    QUrl url() const override { return m_url; }

    WebPage *page() const { return m_page; }

private:
    QUrl m_url;
    WebPage *m_page; // owned by its widget, a child of this view
};
