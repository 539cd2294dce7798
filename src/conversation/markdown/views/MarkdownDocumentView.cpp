#include "conversation/markdown/views/MarkdownDocumentView.h"

#include "conversation/typography/TypographyPreferences.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

namespace {
// Until the view has a width of its own it lays out at this one (the first layout corrects it).
constexpr qreal initialWidth = 320;
// Documents larger than this many device pixels (about a screen of the column) are drawn
// directly each time rather than kept as a picture.
constexpr qint64 renderedPixelLimit = 1'000'000;

// Screen readers read the document's text as shown, without its markup.
class DocumentInterface : public QAccessibleWidget
{
public:
    explicit DocumentInterface(MarkdownDocumentView *view) : QAccessibleWidget(view, QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto *view = static_cast<MarkdownDocumentView *>(object());
        if (t != QAccessible::Name || !view->hasDocument())
            return QAccessibleWidget::text(t);
        const MarkdownDocument &document = view->document();
        return document.selectedText(document.start(), document.end());
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectableText = true;
        state.readOnly = true;
        return state;
    }
};

QAccessibleInterface *accessibleFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<MarkdownDocumentView *>(object))
        return new DocumentInterface(view);
    return nullptr;
}
} // namespace

MarkdownDocumentView::MarkdownDocumentView(TypographyPreferences &typography, QWidget *parent)
    : QWidget(parent), m_typography(&typography)
{
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&typography, &TypographyPreferences::changed, this, &MarkdownDocumentView::restyle);
    // Theme switches reach child widgets' palettes only later, through the event loop; the
    // application palette is already the new one when the notifier speaks.
    connect(&Theme::notifier(), &Theme::Notifier::changed, this,
            [this] { restyleWith(testAttribute(Qt::WA_SetPalette) ? palette() : QApplication::palette()); });
}

void MarkdownDocumentView::setDocument(MarkdownDocument document)
{
    m_document.emplace(std::move(document));
    ++m_revision;
    m_anchor = m_cursor = {};
    m_pressedLink.reset();
    m_pressedCopy = -1;
    m_focusedTarget = -1;
    // Tab reaches the view only when it has something to act on.
    setFocusPolicy(m_document->hasTargets() ? Qt::StrongFocus : Qt::ClickFocus);
    qDeleteAll(m_scrollBars);
    m_scrollBars.clear();
    syncScrollBars();
    updateGeometry();
    update();
}

void MarkdownDocumentView::setMarkdown(const QString &markdown)
{
    if (markdown == m_document->markdown())
        return;
    const int first = m_document->setMarkdown(markdown);
    ++m_revision;
    // A selection that reached past the new text's pieces ends with it.
    const MarkdownDocument::Position end = m_document->end();
    if (end < m_anchor || end < m_cursor)
        m_anchor = m_cursor = {};
    m_pressedLink.reset();
    m_pressedCopy = -1;
    m_focusedTarget = -1;
    // A text that gained a link or code becomes a stop for Tab. A view that already is one stays
    // one (its owner may have made it one for its text alone), and its text is not searched.
    if (focusPolicy() != Qt::StrongFocus && m_document->hasTargets())
        setFocusPolicy(Qt::StrongFocus);
    syncScrollBars();
    updateGeometry();
    // Only what changed is painted anew: from the first block that differs to the bottom (the
    // part below the new end too, when the text became shorter).
    const int top = width() > 0 ? qMax(0, int(std::floor(m_document->blockTop(first, layoutWidth())))) : 0;
    update(QRect(0, top, width(), qMax(0, height() - top)));
}

qreal MarkdownDocumentView::layoutWidth() const
{
    return width() > 0 ? qreal(width()) : initialWidth;
}

int MarkdownDocumentView::heightForWidth(int width) const
{
    return int(std::ceil(m_document->heightForWidth(width > 0 ? width : initialWidth)));
}

QSize MarkdownDocumentView::sizeHint() const
{
    const qreal width = layoutWidth();
    // A layout asks for the hint before its owner gives the view a width (a row being built and
    // measured): then an estimate, as laying the document out at a width it never has would be
    // thrown away. The height of a view like this one comes from heightForWidth().
    if (!testAttribute(Qt::WA_Resized))
        return QSize(int(width), int(std::ceil(m_document->estimatedHeight(width))));
    return QSize(int(width), int(std::ceil(m_document->heightForWidth(width))));
}

QSize MarkdownDocumentView::minimumSizeHint() const
{
    return QSize(0, 0);
}

QString MarkdownDocumentView::selectedText() const
{
    return m_document->selectedText(m_anchor, m_cursor);
}

void MarkdownDocumentView::selectAll()
{
    m_anchor = m_document->start();
    m_cursor = m_document->end();
    update();
}

void MarkdownDocumentView::restyle()
{
    restyleWith(palette());
}

void MarkdownDocumentView::restyleWith(const QPalette &palette)
{
    if (!m_typography)
        return;
    m_document->setStyle(MarkdownDocument::Style::from(*m_typography, palette));
    ++m_revision;
    syncScrollBars();
    updateGeometry();
    update();
}

void MarkdownDocumentView::syncScrollBars()
{
    // Before the view has a width of its own (a widget not yet resized has a default one) there
    // is nothing to place bars over; laying the document out at a stand-in width would only be
    // thrown away. Its first resize places them.
    if (width() <= 0 || !testAttribute(Qt::WA_Resized))
        return;
    const QList<MarkdownDocument::Scroller> scrollers = m_document->scrollers(layoutWidth());
    while (m_scrollBars.size() > scrollers.size())
        delete m_scrollBars.takeLast();
    while (m_scrollBars.size() < scrollers.size()) {
        auto *bar = new QScrollBar(Qt::Horizontal, this);
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            m_document->setScrollOffset(bar->property("block").toInt(), value);
            ++m_revision;
            update();
        });
        m_scrollBars.append(bar);
    }
    for (qsizetype i = 0; i < scrollers.size(); ++i) {
        const MarkdownDocument::Scroller &scroller = scrollers[i];
        QScrollBar *bar = m_scrollBars[i];
        const QSignalBlocker quiet(bar);
        bar->setProperty("block", scroller.block);
        bar->setGeometry(scroller.bar.toAlignedRect());
        bar->setRange(0, int(std::ceil(scroller.contentWidth - scroller.viewport.width())));
        bar->setPageStep(int(scroller.viewport.width()));
        bar->setSingleStep(20);
        bar->setValue(int(scroller.offset));
        bar->show();
    }
}

void MarkdownDocumentView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const quint64 madeBefore = m_document->blockLayoutsMade();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    const RenderedKey key{size(), ratio, m_revision, m_anchor, m_cursor};
    if (!m_rendered.isNull() && key == m_renderedKey) {
        painter.drawPixmap(QPointF(0, 0), m_rendered);
    } else if (key == m_paintedKey && !pixels.isEmpty() &&
               qint64(pixels.width()) * pixels.height() <= renderedPixelLimit) {
        // Painted a second time unchanged: it is being scrolled, keep the picture.
        m_rendered = QPixmap(pixels);
        m_rendered.setDevicePixelRatio(ratio);
        m_rendered.fill(Qt::transparent);
        QPainter offscreen(&m_rendered);
        m_document->paint(&offscreen, QPointF(0, 0), layoutWidth(), QRectF(rect()), m_anchor, m_cursor, true);
        offscreen.end();
        m_renderedKey = key;
        painter.drawPixmap(QPointF(0, 0), m_rendered);
    } else {
        // A first paint in this state (a new width, a selection being dragged): draw directly.
        m_rendered = QPixmap();
        m_paintedKey = key;
        m_document->paint(&painter, QPointF(0, 0), layoutWidth(), event->rect(), m_anchor, m_cursor, true);
    }
    if (m_focusedTarget >= 0 && hasFocus()) {
        const QList<MarkdownDocument::Target> targets = m_document->targets(layoutWidth());
        if (m_focusedTarget < targets.size()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Theme::accent(palette()), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(targets[m_focusedTarget].rect.adjusted(-2, -1, 2, 1), 4, 4);
        }
    }
    if (m_document->blockLayoutsMade() != madeBefore && !m_resyncQueued) {
        // Painting laid out blocks of a long document that were only estimated: their real
        // heights and scroll bars take effect after this paint, not inside it.
        m_resyncQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_resyncQueued = false;
                syncScrollBars();
                updateGeometry();
            },
            Qt::QueuedConnection);
    }
}

void MarkdownDocumentView::activate(const MarkdownDocument::Target &target)
{
    if (target.kind == MarkdownDocument::Target::Kind::Copy) {
        m_document->copyCode(target.block);
        ++m_revision;
        update();
    } else if (m_open) {
        m_open(target.link);
    }
}

void MarkdownDocumentView::focusInEvent(QFocusEvent *event)
{
    const int count = int(m_document->targets(layoutWidth()).size());
    if (event->reason() == Qt::TabFocusReason && count > 0)
        m_focusedTarget = 0;
    else if (event->reason() == Qt::BacktabFocusReason && count > 0)
        m_focusedTarget = count - 1;
    QWidget::focusInEvent(event);
    update();
}

void MarkdownDocumentView::focusOutEvent(QFocusEvent *event)
{
    m_focusedTarget = -1;
    QWidget::focusOutEvent(event);
    update();
}

bool MarkdownDocumentView::focusNextPrevChild(bool next)
{
    // Tab walks the targets first; past the last one focus moves on to the next widget.
    const int count = int(m_document->targets(layoutWidth()).size());
    if (hasFocus() && m_focusedTarget >= 0) {
        const int step = m_focusedTarget + (next ? 1 : -1);
        if (step >= 0 && step < count) {
            m_focusedTarget = step;
            update();
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void MarkdownDocumentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    syncScrollBars();
}

void MarkdownDocumentView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        restyle();
}

void MarkdownDocumentView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF point = event->position();
    const qreal width = layoutWidth();
    if (const int block = m_document->copyButtonAt(point, width); block >= 0) {
        m_pressedCopy = block;
        return;
    }
    if (const auto link = m_document->linkAt(point, width)) {
        m_pressedLink = link;
        return;
    }
    m_anchor = m_cursor = m_document->positionAt(point, width);
    m_selecting = true;
    update();
}

void MarkdownDocumentView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = event->position();
    const qreal width = layoutWidth();
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        m_cursor = m_document->positionAt(point, width);
        update();
        return;
    }
    const bool pointing = m_document->copyButtonAt(point, width) >= 0 || m_document->linkAt(point, width);
    setCursor(pointing ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void MarkdownDocumentView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPointF point = event->position();
    const qreal width = layoutWidth();
    if (m_pressedCopy >= 0) {
        const int block = std::exchange(m_pressedCopy, -1);
        if (m_document->copyButtonAt(point, width) == block)
            activate(MarkdownDocument::Target{MarkdownDocument::Target::Kind::Copy, block, {}, {}});
        return;
    }
    if (m_pressedLink) {
        const QString pressed = *std::exchange(m_pressedLink, std::nullopt);
        if (m_document->linkAt(point, width) == pressed)
            activate(MarkdownDocument::Target{MarkdownDocument::Target::Kind::Link, -1, {}, pressed});
        return;
    }
    if (m_selecting) {
        m_selecting = false;
        QClipboard *clipboard = QGuiApplication::clipboard();
        const QString text = selectedText();
        if (clipboard && clipboard->supportsSelection() && !text.isEmpty())
            clipboard->setText(text, QClipboard::Selection);
    }
}

void MarkdownDocumentView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF point = event->position();
    const qreal width = layoutWidth();
    if (m_document->linkAt(point, width))
        return;
    if (m_document->copyButtonAt(point, width) >= 0)
        return;
    const auto [from, to] = m_document->wordAt(m_document->positionAt(point, width));
    m_anchor = from;
    m_cursor = to;
    update();
}

void MarkdownDocumentView::keyPressEvent(QKeyEvent *event)
{
    const bool act =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (act && event->modifiers() == Qt::NoModifier && m_focusedTarget >= 0) {
        const QList<MarkdownDocument::Target> targets = m_document->targets(layoutWidth());
        if (m_focusedTarget < targets.size()) {
            activate(targets[m_focusedTarget]);
            return;
        }
    }
    if (event == QKeySequence::Copy) {
        const QString text = selectedText();
        if (!text.isEmpty() && QGuiApplication::clipboard())
            QGuiApplication::clipboard()->setText(text);
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownDocumentView::leaveEvent(QEvent *event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}
