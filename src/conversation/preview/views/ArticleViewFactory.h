#pragma once
// Chooses the view that shows a web page in the reference preview: the one the installed
// factory makes (the web preview library installs one at start-up), else ArticleFallback.
// GUI thread only.

#include <functional>

class ArticleView;
class QWidget;

class ArticleViewFactory
{
public:
    using Factory = std::function<ArticleView *(QWidget *parent)>;
    // Installed once at start-up by the web preview library; an empty factory removes it.
    static void setFactory(Factory factory);
    // A view from the installed factory, else the fallback.
    static ArticleView *create(QWidget *parent);
};
