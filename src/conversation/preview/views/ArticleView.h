#pragma once
// The place in the reference preview that shows a web page: a page on the web engine
// (EngineArticleView) or, without one, the address and a button for the default browser
// (ArticleFallback). ArticleViewFactory chooses which. Each view belongs to the GUI thread.

#include <QUrl>
#include <QWidget>

class ArticleView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Shows `url`; loading the address already shown does nothing.
    virtual void load(const QUrl &url) = 0;
    // The address last asked for ("" before the first load).
    virtual QUrl url() const = 0;
};
