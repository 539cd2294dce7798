#include "conversation/preview/views/PdfPreview.h"

#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr qreal zoomStep = 1.25;
constexpr qreal minimumZoom = 0.25;
constexpr qreal maximumZoom = 6.0;

QString describe(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::IncorrectPassword:
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("此 PDF 文件已加密，无法在这里预览。");
    case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("找不到此 PDF 文件。");
    default:
        return QStringLiteral("此 PDF 文件已损坏或格式不受支持，无法预览。");
    }
}

// Arrows drawn by the style follow the palette in both schemes.
QToolButton *toolButton(Qt::ArrowType arrow, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}
} // namespace

PdfPreview::PdfPreview(QWidget *parent)
    : QWidget(parent), m_document(new QPdfDocument(this)), m_pages(new QStackedWidget(this)),
      m_view(new QPdfView(this)), m_message(new QLabel(this)),
      m_previous(toolButton(Qt::UpArrow, QStringLiteral("上一页"), this)),
      m_next(toolButton(Qt::DownArrow, QStringLiteral("下一页"), this)), m_pageLabel(new QLabel(this)),
      m_zoomOut(new QToolButton(this)), m_zoomIn(new QToolButton(this)), m_fit(new QToolButton(this))
{
    m_view->setDocument(m_document);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setPageSpacing(8);

    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    Theme::setForeground(m_message, Theme::Role::Secondary);
    m_pages->addWidget(m_view);
    m_pages->addWidget(m_message);

    m_zoomOut->setText(QStringLiteral("−"));
    m_zoomOut->setToolTip(QStringLiteral("缩小"));
    m_zoomIn->setText(QStringLiteral("+"));
    m_zoomIn->setToolTip(QStringLiteral("放大"));
    m_fit->setText(QStringLiteral("适合宽度"));
    for (QToolButton *button : {m_zoomOut, m_zoomIn, m_fit})
        button->setAutoRaise(true);
    m_zoomOut->setShortcut(QKeySequence::ZoomOut);
    m_zoomIn->setShortcut(QKeySequence::ZoomIn);
    m_pageLabel->setFont(Fonts::font(Fonts::Callout));
    Theme::setForeground(m_pageLabel, Theme::Role::Secondary);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    bar->addWidget(m_previous);
    bar->addWidget(m_pageLabel);
    bar->addWidget(m_next);
    bar->addStretch(1);
    bar->addWidget(m_zoomOut);
    bar->addWidget(m_zoomIn);
    bar->addWidget(m_fit);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_pages, 1);

    connect(m_previous, &QToolButton::clicked, this, [this] { goToPage(currentPage() - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { goToPage(currentPage() + 1); });
    connect(m_zoomIn, &QToolButton::clicked, this, &PdfPreview::zoomIn);
    connect(m_zoomOut, &QToolButton::clicked, this, &PdfPreview::zoomOut);
    connect(m_fit, &QToolButton::clicked, this, &PdfPreview::fitWidth);
    connect(m_document, &QPdfDocument::statusChanged, this, &PdfPreview::statusChanged);
    connect(m_view->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this,
            &PdfPreview::updateControls);
    updateControls();
}

PdfPreview::~PdfPreview()
{
    // The document reads from the file until it is closed.
    m_document->close();
}

void PdfPreview::setPath(const QString &path)
{
    m_document->close();
    delete m_file;
    m_file = new QFile(path, this);
    m_pages->setCurrentWidget(m_view);
    if (!m_file->open(QIODevice::ReadOnly)) {
        m_message->setText(describe(QPdfDocument::Error::FileNotFound));
        m_pages->setCurrentWidget(m_message);
        updateControls();
        return;
    }
    m_document->load(m_file);
    updateControls();
}

QString PdfPreview::message() const
{
    return m_pages->currentWidget() == m_message ? m_message->text() : QString();
}

int PdfPreview::currentPage() const
{
    return m_view->pageNavigator()->currentPage();
}

void PdfPreview::goToPage(int page)
{
    const int count = m_document->pageCount();
    if (count <= 0)
        return;
    m_view->pageNavigator()->jump(qBound(0, page, count - 1), QPointF(), m_view->zoomFactor());
    updateControls();
}

void PdfPreview::zoomIn()
{
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(qMin(maximumZoom, m_view->zoomFactor() * zoomStep));
}

void PdfPreview::zoomOut()
{
    m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    m_view->setZoomFactor(qMax(minimumZoom, m_view->zoomFactor() / zoomStep));
}

void PdfPreview::fitWidth()
{
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

void PdfPreview::statusChanged()
{
    switch (m_document->status()) {
    case QPdfDocument::Status::Ready:
        m_pages->setCurrentWidget(m_view);
        Q_EMIT ready();
        break;
    case QPdfDocument::Status::Error:
        m_message->setText(describe(m_document->error()));
        m_pages->setCurrentWidget(m_message);
        break;
    default:
        break;
    }
    updateControls();
}

void PdfPreview::updateControls()
{
    const bool shown = m_document->status() == QPdfDocument::Status::Ready;
    const int count = shown ? m_document->pageCount() : 0;
    const int page = currentPage();
    m_pageLabel->setText(count > 0 ? QStringLiteral("第 %1 / %2 页").arg(page + 1).arg(count) : QString());
    m_previous->setEnabled(count > 0 && page > 0);
    m_next->setEnabled(count > 0 && page < count - 1);
    for (QToolButton *button : {m_zoomOut, m_zoomIn, m_fit})
        button->setEnabled(shown);
}
