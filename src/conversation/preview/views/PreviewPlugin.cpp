/*
 * Walks the candidate paths in order until one yields a root object that answers to the requested
 * interface, collecting a reason from each existing file that fails.
 */
#include "conversation/preview/views/PreviewPlugin.h"

#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

void *PreviewPlugin::load(const QStringList &paths, const char *iid, const std::function<void()> &beforeLoad,
                          QString *error)
{
    QStringList reasons;
    for (const QString &path : paths) {
        // A missing file adds no reason and skips `beforeLoad`; if all are missing, the error
        // lists the paths instead.
        if (!QFileInfo::exists(path))
            continue;
        if (beforeLoad)
            beforeLoad();
        QPluginLoader plugin(path);
        // The libraries' threads may outlive the application object: they stay mapped to the end.
        plugin.setLoadHints(QLibrary::PreventUnloadHint);
        QObject *instance = plugin.instance();
        // The cast goes by the interface's name, so a plugin that loads but lacks `iid` gives null
        // and the next path is tried.
        if (void *found = instance ? instance->qt_metacast(iid) : nullptr) {
            error->clear();
            return found;
        }
        reasons << (instance ? QStringLiteral("%1: not a plugin of %2").arg(path, QLatin1String(iid))
                             : plugin.errorString());
    }
    *error = reasons.isEmpty() ? QStringLiteral("none of %1").arg(paths.join(QStringLiteral(", ")))
                               : reasons.join(QStringLiteral("; "));
    return nullptr;
}

QStringList PreviewPlugin::candidates(const QString &applicationDir, const QString &installedFolder,
                                      const QString &file)
{
    const QDir here(applicationDir);
    // cleanPath folds "..": "/opt/app/bin" with "../lib" and "x.so" gives "/opt/app/lib/x.so",
    // then "/opt/app/bin/x.so".
    return {QDir::cleanPath(here.filePath(installedFolder + QLatin1Char('/') + file)), here.filePath(file)};
}
