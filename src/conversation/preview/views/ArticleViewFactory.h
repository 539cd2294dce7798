#pragma once
// Chooses the view that shows a web page in the reference preview: a page on the web engine when
// the application has named where the engine comes from and it gives one, else ArticleFallback.
// The application names WebEngineLoader::engine, so the engine is loaded only when the first
// web page is shown; tests name none (the fallback) or an engine of their own. GUI thread only.

#include <functional>

class ArticleView;
class QWidget;
class WebPageEngine;

class ArticleViewFactory
{
public:
    // Asked each time a view is made; it may return nullptr (no engine: the fallback shows).
    using EngineSource = std::function<WebPageEngine *()>;
    // An empty source removes the engine.
    static void setEngine(EngineSource source);

    static ArticleView *create(QWidget *parent);
};
