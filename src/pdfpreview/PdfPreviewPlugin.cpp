/*
 * Makes a new PdfPagesView for each call, owned by `parent`.
 */
#include "pdfpreview/PdfPreviewPlugin.h"

#include "pdfpreview/PdfPagesView.h"

PdfPages *PdfPreviewPlugin::createPages(QWidget *parent)
{
    return new PdfPagesView(parent);
}
