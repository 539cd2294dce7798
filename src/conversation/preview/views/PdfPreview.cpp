/*
 * Shows a PDF through an engine supplied from outside, with a bar for paging and zoom. setPath()
 * creates the page view once, then reuses it, closing the old document before opening the next
 * file. From there the page view drives the rest: its callback runs changed(), which picks between
 * pages and message, emits ready() and refreshes the bar. The file, the document and m_ready move
 * together, so their order in setPath() matters.
 */
#include "conversation/preview/views/PdfPreview.h"

#include "conversation/preview/views/PdfPageEngine.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr qreal zoomStep = 1.25;
constexpr qreal minimumZoom = 0.25;
constexpr qreal maximumZoom = 6.0;

using State = PdfPages::State;

// The default text covers Damaged, which setPath() also passes when there is no engine. Empty and
// Loading are not described by the callers here.
QString describe(State state)
{
    switch (state) {
    case State::Encrypted:
        return QStringLiteral("此 PDF 文件已加密，无法在这里预览。");
    case State::Missing:
        return QStringLiteral("找不到此 PDF 文件。");
    default:
        return QStringLiteral("此 PDF 文件已损坏或格式不受支持，无法预览。");
    }
}

PdfPreview::EngineSource &source()
{
    static PdfPreview::EngineSource installed;
    return installed;
}

// The source is asked on each call and may answer differently later; without a source there is no
// engine.
PdfPageEngine *engine()
{
    return source() ? source()() : nullptr;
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

void PdfPreview::setEngine(EngineSource engine)
{
    source() = std::move(engine);
}

// This really asks for the engine, so it costs whatever the source does to provide one.
bool PdfPreview::available()
{
    return engine() != nullptr;
}

PdfPreview::PdfPreview(QWidget *parent)
    : QWidget(parent), m_pages(new QStackedWidget(this)), m_message(new QLabel(this)),
      m_previous(toolButton(Qt::UpArrow, QStringLiteral("上一页"), this)),
      m_next(toolButton(Qt::DownArrow, QStringLiteral("下一页"), this)), m_pageLabel(new QLabel(this)),
      m_zoomOut(new QToolButton(this)), m_zoomIn(new QToolButton(this)), m_fit(new QToolButton(this))
{
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    Theme::setForeground(m_message, Theme::Role::Secondary);
    // The message is the stack's only page until the first setPath() with an engine puts the
    // document's widget in front of it.
    m_pages->addWidget(m_message);

    m_zoomOut->setText(QStringLiteral("−"));
    m_zoomOut->setToolTip(QStringLiteral("缩小"));
    m_zoomIn->setText(QStringLiteral("+"));
    m_zoomIn->setToolTip(QStringLiteral("放大"));
    m_fit->setText(QStringLiteral("适合宽度"));
    for (QToolButton *button : {m_zoomOut, m_zoomIn, m_fit})
        button->setAutoRaise(true);
    // Set after the texts, because setting a button's text replaces its shortcut.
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

    // The ends need no check here: updateControls() disables the button on the first or last page,
    // and goToPage() of the document keeps to its range.
    connect(m_previous, &QToolButton::clicked, this, [this] { goToPage(currentPage() - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { goToPage(currentPage() + 1); });
    connect(m_zoomIn, &QToolButton::clicked, this, &PdfPreview::zoomIn);
    connect(m_zoomOut, &QToolButton::clicked, this, &PdfPreview::zoomOut);
    connect(m_fit, &QToolButton::clicked, this, &PdfPreview::fitWidth);
    updateControls();
}

// The file and the document's widget are both children, deleted later by the base class; closing
// first means their order does not matter.
PdfPreview::~PdfPreview()
{
    // The document reads from the file until it is closed.
    if (m_document)
        m_document->close();
}

void PdfPreview::setPath(const QString &path)
{
    // Created on the first file, not in the constructor, so a preview that never shows a PDF asks
    // for no pages. If no engine is found, the next file tries again.
    if (!m_document) {
        if (PdfPageEngine *pdf = engine()) {
            m_document = pdf->createPages(this);
            m_pages->insertWidget(0, m_document->widget());
            m_document->onChange([this] { changed(); });
        }
    }
    // The document must let go of the old file before that file is deleted on the next line.
    if (m_document)
        m_document->close();
    delete m_file;
    m_file = nullptr;
    // Cleared for each file so that ready() can be emitted again for the new one.
    m_ready = false;
    if (!m_document) {
        showMessage(describe(State::Damaged));
        return;
    }
    m_file = new QFile(path, this);
    // Replaces a message left by the previous file; the failed open below switches back to the
    // message.
    m_pages->setCurrentWidget(m_document->widget());
    // Any failure to open is reported as a missing file, a lack of permission included.
    if (!m_file->open(QIODevice::ReadOnly)) {
        showMessage(describe(State::Missing));
        return;
    }
    m_document->load(m_file);
    updateControls();
}

QString PdfPreview::message() const
{
    return m_pages->currentWidget() == m_message ? m_message->text() : QString();
}

bool PdfPreview::isReady() const
{
    return m_document && m_document->state() == State::Ready;
}

int PdfPreview::pageCount() const
{
    // The count is 0 until the document is ready, which also keeps the page label empty and the
    // arrows disabled.
    return isReady() ? m_document->pageCount() : 0;
}

int PdfPreview::currentPage() const
{
    return m_document ? m_document->currentPage() : 0;
}

qreal PdfPreview::zoomFactor() const
{
    return m_document ? m_document->zoomFactor() : 1.0;
}

void PdfPreview::goToPage(int page)
{
    if (!m_document)
        return;
    m_document->goToPage(page);
    updateControls();
}

void PdfPreview::zoomIn()
{
    // Steps from the factor in use, even one set by fitting the width, and stops at the limit: 4.0
    // goes to 5.0, then to 6.0 instead of 6.25.
    if (m_document)
        m_document->setZoomFactor(qMin(maximumZoom, m_document->zoomFactor() * zoomStep));
}

void PdfPreview::zoomOut()
{
    // The same step downwards: 0.3 would give 0.24 and is held at 0.25.
    if (m_document)
        m_document->setZoomFactor(qMax(minimumZoom, m_document->zoomFactor() / zoomStep));
}

void PdfPreview::fitWidth()
{
    if (m_document)
        m_document->fitWidth();
}

void PdfPreview::showMessage(const QString &text)
{
    m_message->setText(text);
    m_pages->setCurrentWidget(m_message);
    updateControls();
}

void PdfPreview::changed()
{
    const State state = m_document->state();
    switch (state) {
    case State::Ready:
        // The callback also runs when the current page changes, so m_ready limits ready() to once
        // per load.
        if (!m_ready) {
            m_ready = true;
            m_pages->setCurrentWidget(m_document->widget());
            Q_EMIT ready();
        }
        break;
    case State::Encrypted:
    case State::Missing:
    case State::Damaged:
        m_ready = false;
        showMessage(describe(state));
        // showMessage() has already refreshed the bar.
        return;
    default:
        // Empty and Loading keep the current page and only reset the flag.
        m_ready = false;
        break;
    }
    updateControls();
}

void PdfPreview::updateControls()
{
    const bool shown = isReady();
    const int count = pageCount();
    const int page = currentPage();
    // Pages count from 0 inside and from 1 for the reader: page 0 of 12 shows as 1 / 12.
    m_pageLabel->setText(count > 0 ? QStringLiteral("第 %1 / %2 页").arg(page + 1).arg(count) : QString());
    // With a single page both arrows are off, since page 0 is the first and the last.
    m_previous->setEnabled(count > 0 && page > 0);
    m_next->setEnabled(count > 0 && page < count - 1);
    for (QToolButton *button : {m_zoomOut, m_zoomIn, m_fit})
        button->setEnabled(shown);
}
