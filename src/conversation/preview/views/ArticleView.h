#pragma once
// The place in the reference preview that shows a web page. The web engine lives in a library
// of its own that only the application (and the tests that need it) link, so the preview
// reaches it through ArticleViewFactory; without one it shows the address with a button that
// opens it in the default browser (ArticleFallback). Each view belongs to the GUI thread.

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
