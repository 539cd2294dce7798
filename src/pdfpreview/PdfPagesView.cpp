/*
 * Shows a PDF through QPdfView and translates Qt's document status and errors into the states of
 * PdfPages. Status changes and page changes both reach the owner's one callback through notify(),
 * which passes no arguments, so the owner reads the state and page numbers again.
 */
#include "pdfpreview/PdfPagesView.h"

#include <QPdfDocument>
#include <QPdfPageNavigator>

PdfPagesView::PdfPagesView(QWidget *parent) : QPdfView(parent), m_document(new QPdfDocument(this))
{
    setDocument(m_document);
    setPageMode(QPdfView::PageMode::MultiPage);
    setZoomMode(QPdfView::ZoomMode::FitToWidth);
    setPageSpacing(8);
    connect(m_document, &QPdfDocument::statusChanged, this, &PdfPagesView::notify);
    connect(pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &PdfPagesView::notify);
}

PdfPagesView::~PdfPagesView()
{
    // The document reads from its device until it is closed.
    m_changed = nullptr;
    // Closing can emit statusChanged, which leads to notify(); with the callback cleared first,
    // the owner isn't called from a view that is being destroyed.
    m_document->close();
}

void PdfPagesView::load(QIODevice *device)
{
    m_document->load(device);
}

void PdfPagesView::close()
{
    m_document->close();
}

PdfPages::State PdfPagesView::state() const
{
    switch (m_document->status()) {
    case QPdfDocument::Status::Null:
    case QPdfDocument::Status::Unloading:
        return State::Empty;
    case QPdfDocument::Status::Loading:
        return State::Loading;
    case QPdfDocument::Status::Ready:
        return State::Ready;
    case QPdfDocument::Status::Error:
        break;
    }
    // Only the Error status gets this far.
    switch (m_document->error()) {
    case QPdfDocument::Error::IncorrectPassword:
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return State::Encrypted;
    case QPdfDocument::Error::FileNotFound:
        return State::Missing;
    default:
        return State::Damaged;
    }
}

int PdfPagesView::pageCount() const
{
    return m_document->pageCount();
}

int PdfPagesView::currentPage() const
{
    return pageNavigator()->currentPage();
}

void PdfPagesView::goToPage(int page)
{
    const int count = m_document->pageCount();
    if (count <= 0)
        return;
    // Pages count from zero: of 5 pages, 9 becomes 4 and -2 becomes 0. Without the check above, an
    // empty document would give an upper bound of -1.
    pageNavigator()->jump(qBound(0, page, count - 1), QPointF(), QPdfView::zoomFactor());
}

void PdfPagesView::setZoomFactor(qreal factor)
{
    // The factor takes effect only in Custom mode, since FitToWidth computes its own scale.
    setZoomMode(QPdfView::ZoomMode::Custom);
    QPdfView::setZoomFactor(factor);
}

void PdfPagesView::fitWidth()
{
    setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

void PdfPagesView::notify()
{
    if (m_changed)
        m_changed();
}
