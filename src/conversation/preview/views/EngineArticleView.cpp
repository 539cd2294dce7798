#include "conversation/preview/views/EngineArticleView.h"

#include "conversation/preview/views/WebPageEngine.h"
#include "model/Durations.h"

#include <QVBoxLayout>

namespace {
// As long as a page may take to load before it is stopped.
constexpr std::chrono::seconds loadTimeout{60};
} // namespace

EngineArticleView::EngineArticleView(WebPageEngine &engine, QWidget *parent)
    : ArticleView(parent), m_page(engine.createPage(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page->widget());
}

void EngineArticleView::load(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    m_page->load(url, durations::scaled(loadTimeout));
}
