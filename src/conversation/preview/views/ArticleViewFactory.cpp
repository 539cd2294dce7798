#include "conversation/preview/views/ArticleViewFactory.h"

#include "conversation/preview/views/ArticleFallback.h"

namespace {
ArticleViewFactory::Factory &installed()
{
    static ArticleViewFactory::Factory factory;
    return factory;
}
} // namespace

void ArticleViewFactory::setFactory(Factory factory)
{
    installed() = std::move(factory);
}

ArticleView *ArticleViewFactory::create(QWidget *parent)
{
    if (const Factory &factory = installed()) {
        if (ArticleView *view = factory(parent))
            return view;
    }
    return new ArticleFallback(parent);
}
