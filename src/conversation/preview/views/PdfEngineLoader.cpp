/*
 * Keeps the PDF engine and the last load error for the process. engine() returns the loaded engine
 * or tries the paths.
 */
#include "conversation/preview/views/PdfEngineLoader.h"

#include "conversation/preview/views/PdfPageEngine.h"
#include "conversation/preview/views/PreviewPlugin.h"

namespace {
PdfPageEngine *loaded = nullptr;
QString &failure()
{
    static QString text;
    return text;
}
} // namespace

PdfPageEngine *PdfEngineLoader::engine(const QStringList &paths)
{
    // A failure leaves the pointer null, so the next call tries again; after a success, the paths
    // passed in are ignored.
    if (!loaded)
        loaded = static_cast<PdfPageEngine *>(PreviewPlugin::load(paths, PdfPageEngine_iid, {}, &failure()));
    return loaded;
}

QStringList PdfEngineLoader::candidates(const QString &applicationDir, const QString &installedFolder)
{
    return PreviewPlugin::candidates(applicationDir, installedFolder,
                                     QStringLiteral("liborvane_pdfpreview.so"));
}

QString PdfEngineLoader::lastError()
{
    return failure();
}
