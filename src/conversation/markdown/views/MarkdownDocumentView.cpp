#include "conversation/markdown/views/MarkdownDocumentView.h"

#include "conversation/markdown/views/MarkdownBlockLayout.h"
#include "conversation/typography/TypographyPreferences.h"
#include "ui/AccessiblePart.h"
#include "ui/Labels.h"
#include "ui/PrimarySelection.h"
#include "ui/TextBoundaries.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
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

// The part of `view` that its ancestors leave on screen, in its own coordinates (empty for a text
// scrolled out of its viewport).
QRect shownRect(const QWidget *view)
{
    QRect shown = view->rect();
    QPoint origin; // of the widget reached so far, in the view's coordinates
    for (const QWidget *up = view; !up->isWindow() && up->parentWidget(); up = up->parentWidget()) {
        origin -= up->pos();
        shown &= QRect(origin, up->parentWidget()->size());
    }
    return shown;
}

// A link or copy button of a document: painted, not a widget, so an interface of its own, known
// by its place among the document's targets.
class TargetInterface : public AccessiblePart
{
public:
    TargetInterface(MarkdownDocumentView *view, int index)
        : AccessiblePart(view), m_view(view), m_index(index)
    {
    }

    bool isValid() const override { return target().has_value(); }

    QString text(QAccessible::Text t) const override
    {
        const auto found = target();
        if (t != QAccessible::Name || !found)
            return {};
        return m_view->targetName(*found);
    }
    QRect rect() const override
    {
        const auto found = target();
        if (!found)
            return {};
        const QRect local = found->rect.toAlignedRect();
        return QRect(m_view->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override
    {
        const auto found = target();
        return found && found->kind == MarkdownDocument::Target::Kind::Link ? QAccessible::Link
                                                                            : QAccessible::Button;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const auto found = target();
        if (!found) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.focused = m_view->focusedTarget() == m_index;
        state.linked = found->kind == MarkdownDocument::Target::Kind::Link;
        state.invisible = !m_view->isVisible();
        // One scrolled out of sight (a long reply's) is not showing.
        state.offscreen = !shownRect(m_view).intersects(found->rect.toAlignedRect());
        return state;
    }
    int index() const { return m_index; }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && isValid())
            m_view->activateTarget(m_index);
    }
    QStringList keyBindingsForAction(const QString &action) const override
    {
        if (action == pressAction())
            return {QStringLiteral("Return")};
        return {};
    }

private:
    std::optional<MarkdownDocument::Target> target() const
    {
        if (!m_view || !m_view->hasDocument())
            return std::nullopt;
        return m_view->target(m_index);
    }

    QPointer<MarkdownDocumentView> m_view;
    int m_index;
};

// Screen readers read the document's text as shown, without its markup, as text (by character,
// word, sentence, paragraph, a line being a paragraph or a table's row), with its caret and
// selection; its name is the text's start. Its links and copy buttons are its children.
class DocumentInterface : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit DocumentInterface(MarkdownDocumentView *view) : QAccessibleWidget(view, QAccessible::StaticText)
    {
    }
    ~DocumentInterface() override
    {
        for (QAccessible::Id id : std::as_const(m_targets))
            QAccessible::deleteAccessibleInterface(id);
    }

    // Counted from the text: a long document is not laid out for it.
    int childCount() const override
    {
        return view()->hasDocument() && view()->document().hasTargets() ? view()->targetCount() : 0;
    }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (const auto found = m_targets.constFind(index); found != m_targets.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto *target = new TargetInterface(view(), index);
        m_targets.insert(index, QAccessible::registerAccessibleInterface(target));
        return target;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // A child knows its index; it is this interface's child when registered under it.
        const auto *target = dynamic_cast<const TargetInterface *>(child);
        if (!target)
            return -1;
        const auto found = m_targets.constFind(target->index());
        if (found == m_targets.constEnd() || QAccessible::accessibleInterface(*found) != child)
            return -1;
        return target->index() < childCount() ? target->index() : -1;
    }
    QAccessibleInterface *focusChild() const override
    {
        const int focused = view()->focusedTarget();
        return focused >= 0 ? child(focused) : nullptr;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = view()->mapFromGlobal(QPoint(x, y));
        if (!view()->hasDocument() || !view()->document().hasTargets())
            return nullptr;
        const MarkdownDocument::TargetRange band = view()->targetsIn(local.y(), local.y());
        for (int i = 0; i < band.targets.size(); ++i)
            if (band.targets[i].rect.contains(local))
                return child(band.first + i);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !view()->hasDocument())
            return QAccessibleWidget::text(t);
        // The first pieces hold the start of the text; the rest is never joined.
        constexpr int leadingPieces = 4;
        const MarkdownDocument &document = view()->document();
        return Labels::accessible(
            document.selectedText(document.start(), MarkdownDocument::Position{leadingPieces, 0}));
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectableText = true;
        state.readOnly = true;
        state.multiLine = true;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index != 0 || selectionCount() == 0)
            return;
        const MarkdownDocument &document = view()->document();
        const int anchor = int(document.textOffset(view()->anchorPosition()));
        const int cursor = int(document.textOffset(view()->cursorPosition()));
        *start = qMin(anchor, cursor);
        *end = qMax(anchor, cursor);
    }
    int selectionCount() const override
    {
        if (!view()->hasDocument())
            return 0;
        const MarkdownDocument::Position anchor = view()->anchorPosition();
        return !anchor.isNull() && anchor != view()->cursorPosition() ? 1 : 0;
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            view()->setSelection(view()->cursorPosition(), view()->cursorPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index != 0 || !view()->hasDocument())
            return;
        const MarkdownDocument &document = view()->document();
        view()->setSelection(document.textPosition(start), document.textPosition(end));
    }
    int cursorPosition() const override
    {
        return view()->hasDocument() ? int(view()->document().textOffset(view()->cursorPosition())) : 0;
    }
    void setCursorPosition(int position) override { setSelection(0, position, position); }
    QString text(int start, int end) const override { return wholeText().mid(start, end - start); }
    int characterCount() const override { return int(wholeText().size()); }
    // Boxes of characters are the layout's own business; none is offered.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = view()->mapFromGlobal(point);
        if (!view()->hasDocument() || !view()->rect().contains(local))
            return -1;
        const MarkdownDocument &document = view()->document();
        return int(document.textOffset(document.positionAt(local, view()->width())));
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        return textboundaries::at(wholeText(), offset, type, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override
    {
        return textboundaries::before(wholeText(), offset, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override
    {
        return textboundaries::after(wholeText(), offset, type, start, end);
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    MarkdownDocumentView *view() const { return static_cast<MarkdownDocumentView *>(object()); }
    // The text as read, joined once per text the document takes (a reply streaming in takes many):
    // a screen reader reading line by line asks for it at every line.
    QString wholeText() const
    {
        if (!view()->hasDocument())
            return {};
        const MarkdownDocument &document = view()->document();
        // Holding the source keeps its buffer, so the same buffer is the same text.
        if (m_source.constData() != document.markdown().constData() ||
            m_source.size() != document.markdown().size()) {
            m_source = document.markdown();
            m_text = document.selectedText(document.start(), document.end());
        }
        return m_text;
    }
    mutable QHash<int, QAccessible::Id> m_targets;
    mutable QString m_source; // the markdown m_text was read from
    mutable QString m_text;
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

void MarkdownDocumentView::setSelection(MarkdownDocument::Position anchor, MarkdownDocument::Position cursor)
{
    m_anchor = anchor;
    m_cursor = cursor;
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
        if (const auto focused = target(m_focusedTarget)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Theme::accent(palette()), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(focused->rect.adjusted(-2, -1, 2, 1), 4, 4);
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

QList<MarkdownDocument::Target> MarkdownDocumentView::targets() const
{
    return m_document->targets(layoutWidth());
}

int MarkdownDocumentView::targetCount() const
{
    return m_document->targetCount(layoutWidth());
}

std::optional<MarkdownDocument::Target> MarkdownDocumentView::target(int index) const
{
    return m_document->target(layoutWidth(), index);
}

MarkdownDocument::TargetRange MarkdownDocumentView::targetsIn(qreal top, qreal bottom) const
{
    return m_document->targetsIn(layoutWidth(), top, bottom);
}

int MarkdownDocumentView::firstTargetFrom(qreal y) const
{
    return m_document->firstTargetFrom(layoutWidth(), y);
}

QString MarkdownDocumentView::targetName(const MarkdownDocument::Target &target) const
{
    if (target.kind == MarkdownDocument::Target::Kind::Copy)
        return MarkdownBlockLayout::copyButtonLabel(m_document->copied(target.block));
    return target.text.isEmpty() ? target.link : target.text;
}

void MarkdownDocumentView::activateTarget(int index)
{
    if (const auto found = target(index))
        activate(*found);
}

void MarkdownDocumentView::activate(const MarkdownDocument::Target &target)
{
    if (target.kind == MarkdownDocument::Target::Kind::Copy) {
        m_document->copyCode(target.block);
        ++m_revision;
        update();
        // The button now reads "已复制": a screen reader on it hears the change.
        if (const int index = m_document->firstTargetOf(layoutWidth(), target.block); index >= 0) {
            QAccessibleEvent changed(this, QAccessible::NameChanged);
            changed.setChild(index);
            QAccessible::updateAccessibility(&changed);
        }
    } else if (m_open) {
        m_open(target.link);
    }
}

void MarkdownDocumentView::focusTarget(int index)
{
    m_focusedTarget = index;
    update();
    if (index >= 0 && hasFocus()) {
        QAccessibleEvent focused(this, QAccessible::Focus);
        focused.setChild(index);
        QAccessible::updateAccessibility(&focused);
        Q_EMIT targetFocused();
    }
}

void MarkdownDocumentView::focusOn(int index, Qt::FocusReason reason)
{
    const int count = targetCount();
    if (index >= count)
        index = -1;
    if (!hasFocus()) {
        m_entryTarget = index;
        setFocus(reason);
        m_entryTarget.reset();
        return;
    }
    if (index == m_focusedTarget)
        return;
    if (index >= 0) {
        focusTarget(index);
        return;
    }
    m_focusedTarget = -1;
    update();
    QAccessibleEvent focused(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&focused);
}

void MarkdownDocumentView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Already handed on while it was being given (a row's stop steered to).
    if (!hasFocus())
        return;
    if (m_entryTarget) {
        if (*m_entryTarget >= 0) {
            focusTarget(*m_entryTarget);
        } else {
            m_focusedTarget = -1;
            update();
        }
        return;
    }
    const int count = targetCount();
    // Back from a sheet, a dialog or a pop-up (a link's preview): on the link or button that had
    // the focus, as it was left.
    const bool returning =
        event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    if (returning && m_focusedTarget >= 0 && m_focusedTarget < count)
        focusTarget(m_focusedTarget);
    else if (event->reason() == Qt::TabFocusReason && count > 0)
        focusTarget(0);
    else if (event->reason() == Qt::BacktabFocusReason && count > 0)
        focusTarget(count - 1);
    else {
        m_focusedTarget = -1;
        update();
    }
}

void MarkdownDocumentView::focusOutEvent(QFocusEvent *event)
{
    // The window losing the keyboard to a sheet or a pop-up keeps the target for its return.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_focusedTarget = -1;
    QWidget::focusOutEvent(event);
    update();
}

bool MarkdownDocumentView::focusNextPrevChild(bool next)
{
    // Tab walks the targets in reading order (from the text as a whole, given the focus by a
    // click or a jump, on to the first); past the last one focus moves on to the next widget.
    const int count = hasFocus() ? targetCount() : 0;
    if (count > 0 && (m_focusedTarget >= 0 || next)) {
        const int step = m_focusedTarget + (next ? 1 : -1);
        if (step >= 0 && step < count) {
            focusTarget(step);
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
            activate(MarkdownDocument::Target{MarkdownDocument::Target::Kind::Copy, block, {}, {}, {}});
        return;
    }
    if (m_pressedLink) {
        const QString pressed = *std::exchange(m_pressedLink, std::nullopt);
        if (m_document->linkAt(point, width) == pressed)
            activate(MarkdownDocument::Target{MarkdownDocument::Target::Kind::Link, -1, {}, pressed, {}});
        return;
    }
    if (m_selecting) {
        m_selecting = false;
        primaryselection::offer(selectedText());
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
    primaryselection::offer(selectedText());
}

bool MarkdownDocumentView::event(QEvent *event)
{
    // Return, Enter and Space act on the link or copy button in focus: no shortcut of the window
    // takes them first.
    if (event->type() == QEvent::ShortcutOverride && actsOnTarget(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool MarkdownDocumentView::actsOnTarget(const QKeyEvent *event) const
{
    const int key = event->key();
    return m_focusedTarget >= 0 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space);
}

void MarkdownDocumentView::keyPressEvent(QKeyEvent *event)
{
    if (actsOnTarget(event)) {
        if (const auto focused = target(m_focusedTarget)) {
            activate(*focused);
            return;
        }
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    const bool sideways = key == Qt::Key_Left || key == Qt::Key_Right;
    if (modifiers == Qt::ShiftModifier && (sideways || key == Qt::Key_Home || key == Qt::Key_End)) {
        // Shift and the arrows select from the keyboard: a first press starts at the end it
        // moves away from.
        const bool back = key == Qt::Key_Left || key == Qt::Key_Home;
        if (m_cursor.isNull())
            m_anchor = m_cursor = back ? m_document->end() : m_document->start();
        m_cursor = key == Qt::Key_Home  ? m_document->start()
                   : key == Qt::Key_End ? m_document->end()
                                        : m_document->moved(m_cursor, back ? -1 : 1);
        update();
        primaryselection::offer(selectedText());
        return;
    }
    if (modifiers == Qt::NoModifier && sideways && m_anchor != m_cursor) {
        // An arrow alone ends the selection where the keyboard's end of it is.
        m_anchor = m_cursor;
        update();
        return;
    }
    if (event == QKeySequence::Copy) {
        const QString text = selectedText();
        if (!text.isEmpty() && QGuiApplication::clipboard())
            QGuiApplication::clipboard()->setText(text);
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        primaryselection::offer(selectedText());
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownDocumentView::leaveEvent(QEvent *event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}
