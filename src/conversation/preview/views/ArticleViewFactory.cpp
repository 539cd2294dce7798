/*
 * Builds the web page view from an engine source shared by the whole process. create() asks the
 * source on each call, so a change of engine affects later views and leaves existing ones alone.
 */
#include "conversation/preview/views/ArticleViewFactory.h"

#include "conversation/preview/views/ArticleFallback.h"
#include "conversation/preview/views/EngineArticleView.h"

namespace {
ArticleViewFactory::EngineSource &source()
{
    static ArticleViewFactory::EngineSource installed;
    return installed;
}
} // namespace

void ArticleViewFactory::setEngine(EngineSource engine)
{
    source() = std::move(engine);
}

ArticleView *ArticleViewFactory::create(QWidget *parent)
{
    if (const EngineSource &engine = source()) {
        if (WebPageEngine *found = engine())
            return new EngineArticleView(*found, parent);
    }
    return new ArticleFallback(parent);
}
