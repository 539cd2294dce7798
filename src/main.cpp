#include "conversation/preview/views/ArticleViewFactory.h"
#include "conversation/preview/views/PdfEngineLoader.h"
#include "conversation/preview/views/PdfPreview.h"
#include "conversation/preview/views/WebEngineLoader.h"
#include "ui/FileChoosers.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Translations.h"
#include "workspace/FirstPaint.h"
#include "workspace/MainWindow.h"
#include "workspace/OrvaneApp.h"
#include "workspace/WorkspaceView.h"

#include <QApplication>
#include <QFile>
#include <cstdio>

namespace {
QByteArray peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).simplified();
    return "? kB";
}

// For the start-up benchmark (ORVANE_EXIT_AFTER_FIRST_PAINT): the first paint of the window
// reported on standard output with the peak memory so far, then the application quits.
void reportFirstPaintAndQuit()
{
    std::printf("first-paint %s\n", peakMemory().constData());
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

// File choosers are the desktop's own where it offers them: with the desktop's file chooser portal
// installed, Qt's portal platform theme hands the open and save dialogs to it (GNOME's, KDE's, …)
// and keeps the desktop's theme for everything else; without the plugin Qt falls back to its
// usual choice, and without a portal nothing changes. A theme the user chose is kept.
void preferPortalDialogs()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME") &&
        FileChoosers::portalChooserInstalled(FileChoosers::dataDirs()))
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
}
} // namespace

int main(int argc, char *argv[])
{
    preferPortalDialogs();
    QApplication app(argc, argv);
    translations::installChinese(&app);
    FocusRing::install(&app);
    // The web engine is loaded the first time a web page is previewed, never at start. Where the
    // package puts it is kept as plain text in the executable, where the package check reads it.
    ArticleViewFactory::setEngine([] {
        return WebEngineLoader::engine(WebEngineLoader::candidates(
            QCoreApplication::applicationDirPath(), QLatin1String(ORVANE_WEBPREVIEW_FROM_BINDIR "/")));
    });
    // Qt's PDF module likewise, the first time a PDF file is shown, from the same folder.
    PdfPreview::setEngine([] {
        return PdfEngineLoader::engine(PdfEngineLoader::candidates(
            QCoreApplication::applicationDirPath(), QLatin1String(ORVANE_WEBPREVIEW_FROM_BINDIR "/")));
    });
    QApplication::setOrganizationName(QStringLiteral("orvane"));
    QApplication::setApplicationName(QStringLiteral("orvane"));
    QApplication::setApplicationDisplayName(WorkspaceView::appName);
    QApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("top.plevo.orvane"));

    OrvaneApp orvane;
    orvane.show();
    // The icon theme lookup reads the desktop's icon folders: the window takes its icon once its
    // content is on screen, which the window manager picks up at once.
    FirstPaint::after(orvane.window(), &app, [] {
        QApplication::setWindowIcon(
            QIcon::fromTheme(QStringLiteral("top.plevo.orvane"), Icons::application()));
    });
    // Watched last, so the report comes before what was put off until the first paint.
    if (qEnvironmentVariableIsSet("ORVANE_EXIT_AFTER_FIRST_PAINT"))
        FirstPaint::after(orvane.window(), &app, reportFirstPaintAndQuit);
    return app.exec();
}
