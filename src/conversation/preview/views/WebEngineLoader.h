#pragma once
// Loads the web engine plugin (liborvane_webpreview.so) the first time a web page is previewed,
// so a client that never shows one never maps the web engine's libraries or creates an OpenGL
// context. The application names where to look (candidates(): where the package installs it,
// relative to the executable, then beside the executable, as in the build folder). A plugin
// that loaded stays for the life of the process (the engine cannot be unloaded); one that
// failed is looked for again on the next preview. GUI thread only.

#include <QString>
#include <QStringList>

class WebPageEngine;

class WebEngineLoader
{
public:
    // The engine from the first of `paths` that loads, unless one is loaded already; nullptr
    // when none loads (lastError() says why).
    static WebPageEngine *engine(const QStringList &paths);
    // Where the plugin is looked for, in order, for an executable in `applicationDir` whose
    // package installs the plugin into `installedFolder` (relative to that folder).
    static QStringList candidates(const QString &applicationDir, const QString &installedFolder);
    static QString lastError();

    // What the engine needs of the process before its library is loaded, done once: a global
    // shared OpenGL context (the engine crashes creating its first page without one; it would
    // have made it inside the QApplication constructor had it been linked), and its sandbox
    // off when running as root, where it cannot start.
    static void prepareProcess();
};
