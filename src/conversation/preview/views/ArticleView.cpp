/*
 * Makes web page views through one replaceable factory, and falls back to ArticleFallback when no
 * factory is set or it returns null.
 */
#include "conversation/preview/views/ArticleView.h"

#include "conversation/preview/views/ArticleFallback.h"

namespace {
ArticleView::Factory &installed()
{
    // Built on first use, so setFactory() can run at any point of startup.
    static ArticleView::Factory factory;
    return factory;
}
} // namespace

void ArticleView::setFactory(Factory factory)
{
    installed() = std::move(factory);
}

ArticleView *ArticleView::create(QWidget *parent)
{
    if (const Factory &factory = installed()) {
        if (ArticleView *view = factory(parent))
            return view;
    }
    return new ArticleFallback(parent);
}
