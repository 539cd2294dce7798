/*
 * Readies the process for the web engine, then registers the function that makes each web page
 * view.
 */
#include "webpreview/WebPreview.h"

#include "webpreview/WebArticleView.h"
#include "conversation/preview/views/ArticleViewFactory.h"

#include <QCoreApplication>
#include <unistd.h>

namespace WebPreview {

void prepare()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A variable that is already set, even to an empty value, is left alone.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

void install()
{
    ArticleViewFactory::setFactory([](QWidget *parent) -> ArticleView * { return new WebArticleView(parent); });
}

} // namespace WebPreview
