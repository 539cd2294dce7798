#pragma once
// Loads one of the preview's plugin libraries (the web engine's, the PDF module's), which the
// application loads the first time it needs them so a start maps none of their libraries. A
// plugin that loaded stays for the life of the process. GUI thread only.

#include <QString>
#include <QStringList>
#include <functional>

class PreviewPlugin
{
public:
    // The root object of the first of `paths` that loads as a Qt plugin with the interface
    // `iid`, cast to that interface (qobject_cast's result, as void *); nullptr when none does,
    // with the reasons in `error`. `beforeLoad` runs before each library is loaded.
    static void *load(const QStringList &paths, const char *iid, const std::function<void()> &beforeLoad,
                      QString *error);
    // Where the plugin `file` is looked for, in order, for an executable in `applicationDir`
    // whose package installs it into `installedFolder` (relative to that folder): there, then
    // beside the executable, as in the build folder.
    static QStringList candidates(const QString &applicationDir, const QString &installedFolder,
                                  const QString &file);
};
