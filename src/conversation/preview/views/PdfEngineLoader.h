#pragma once
// Loads the PDF plugin (liborvane_pdfpreview.so) the first time a PDF file is previewed, so a
// client that never shows one never maps Qt's PDF module (several megabytes of code, loaded
// and relocated before the first window otherwise). The application names where to look
// (candidates(): where the package installs it, relative to the executable, then beside the
// executable, as in the build folder). A plugin that loaded stays for the life of the process;
// one that failed is looked for again on the next preview. GUI thread only.

#include <QString>
#include <QStringList>

class PdfPageEngine;

class PdfEngineLoader
{
public:
    // The engine from the first of `paths` that loads, unless one is loaded already; nullptr
    // when none loads (lastError() says why).
    static PdfPageEngine *engine(const QStringList &paths);
    static QStringList candidates(const QString &applicationDir, const QString &installedFolder);
    static QString lastError();
};
