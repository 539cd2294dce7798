#include "conversation/preview/views/WebEngineLoader.h"

#include "conversation/preview/views/PreviewPlugin.h"
#include "conversation/preview/views/WebPageEngine.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <unistd.h>

// The setter behind QOpenGLContext::globalShareContext(); Qt's web engine sets the context the
// same way when it is linked.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {
const QString pluginFile = QStringLiteral("liborvane_webpreview.so");

WebPageEngine *loaded = nullptr;
QString &failure()
{
    static QString text;
    return text;
}

QOpenGLContext *ownShareContext = nullptr;
void dropShareContext()
{
    if (QOpenGLContext::globalShareContext() == ownShareContext)
        qt_gl_set_global_share_context(nullptr);
    delete ownShareContext;
    ownShareContext = nullptr;
}
} // namespace

WebPageEngine *WebEngineLoader::engine(const QStringList &paths)
{
    if (!loaded)
        loaded = static_cast<WebPageEngine *>(
            PreviewPlugin::load(paths, WebPageEngine_iid, &WebEngineLoader::prepareProcess, &failure()));
    return loaded;
}

QStringList WebEngineLoader::candidates(const QString &applicationDir, const QString &installedFolder)
{
    return PreviewPlugin::candidates(applicationDir, installedFolder, pluginFile);
}

QString WebEngineLoader::lastError()
{
    return failure();
}

void WebEngineLoader::prepareProcess()
{
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (QOpenGLContext::globalShareContext() || ownShareContext)
        return;
    // Made as the engine makes it: the default format, created even where it fails (no OpenGL),
    // since the engine still asks for the context then.
    // Qt::AA_ShareOpenGLContexts is left alone: set after the application exists Qt only warns
    // about it, and the engine's page widget finds the context without it.
    ownShareContext = new QOpenGLContext;
    ownShareContext->setFormat(QSurfaceFormat::defaultFormat());
    ownShareContext->create();
    qt_gl_set_global_share_context(ownShareContext);
    qAddPostRoutine(dropShareContext);
    // Without OpenGL (a display with neither GLX nor EGL) Qt Quick, which composes the engine's
    // pages, must draw in software: left to ask for OpenGL, the window of the first page gets no
    // renderer and the process crashes. Read by Qt Quick when it starts, after this.
    if (!ownShareContext->isValid() && !qEnvironmentVariableIsSet("QT_QUICK_BACKEND") &&
        !qEnvironmentVariableIsSet("QMLSCENE_DEVICE"))
        qputenv("QT_QUICK_BACKEND", "software");
}
