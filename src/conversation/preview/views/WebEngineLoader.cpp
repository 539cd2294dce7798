#include "conversation/preview/views/WebEngineLoader.h"

#include "conversation/preview/views/WebPageEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QOpenGLContext>
#include <QPluginLoader>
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
    if (loaded)
        return loaded;
    QStringList reasons;
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        prepareProcess();
        QPluginLoader plugin(path);
        // The engine's threads outlive the application object; its library must stay mapped to the end.
        plugin.setLoadHints(QLibrary::PreventUnloadHint);
        QObject *instance = plugin.instance();
        if (auto *found = qobject_cast<WebPageEngine *>(instance)) {
            loaded = found;
            failure().clear();
            return loaded;
        }
        reasons << (instance ? QStringLiteral("%1: not the web page engine").arg(path)
                             : plugin.errorString());
    }
    failure() = reasons.isEmpty()
                    ? QStringLiteral("no %1 in %2").arg(pluginFile, paths.join(QStringLiteral(", ")))
                    : reasons.join(QStringLiteral("; "));
    return nullptr;
}

QStringList WebEngineLoader::candidates(const QString &applicationDir, const QString &installedFolder)
{
    const QDir here(applicationDir);
    return {QDir::cleanPath(here.filePath(installedFolder + QLatin1Char('/') + pluginFile)),
            here.filePath(pluginFile)};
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
    // since the engine then falls back to drawing in software but still asks for the context.
    // Qt::AA_ShareOpenGLContexts is left alone: set after the application exists Qt only warns
    // about it, and the engine's page widget finds the context without it.
    ownShareContext = new QOpenGLContext;
    ownShareContext->setFormat(QSurfaceFormat::defaultFormat());
    ownShareContext->create();
    qt_gl_set_global_share_context(ownShareContext);
    qAddPostRoutine(dropShareContext);
}
