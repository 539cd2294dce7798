#pragma once
// Qt's PDF module as a plugin library (liborvane_pdfpreview.so): the application loads it with
// PdfEngineLoader the first time it shows a PDF file, so every other start maps none of it.

#include "conversation/preview/views/PdfPageEngine.h"

#include <QObject>

class PdfPreviewPlugin : public QObject, public PdfPageEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PdfPageEngine_iid)
    Q_INTERFACES(PdfPageEngine)

public:
    using QObject::QObject;

    PdfPages *createPages(QWidget *parent) override;
};
