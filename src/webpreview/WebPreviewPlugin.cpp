/*
 * Hands out a new WebArticleView per call, owned by `parent`.
 */
#include "webpreview/WebPreviewPlugin.h"

#include "webpreview/WebArticleView.h"

WebPage *WebPreviewPlugin::createPage(QWidget *parent)
{
    return new WebArticleView(parent);
}
