#include "conversation/transcript/views/TranscriptFocus.h"

#include "conversation/markdown/views/MarkdownDocumentView.h"
#include "conversation/transcript/views/MessageView.h"
#include "conversation/transcript/views/QuestionView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "ui/SelectableText.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QScopedValueRollback>
#include <QScrollBar>

namespace {
constexpr const char *watchedProperty = "orvaneTranscriptFocusWatched";

// Whether the widget in focus moves with the arrow keys itself: text fields, lists, sliders,
// a group of options, anything inside a question card.
bool usesArrows(const QWidget *widget)
{
    if (widget->testAttribute(Qt::WA_InputMethodEnabled) || qobject_cast<const QAbstractItemView *>(widget) ||
        qobject_cast<const QAbstractSlider *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
        qobject_cast<const QComboBox *>(widget))
        return true;
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget);
        button && (button->autoExclusive() || button->group()))
        return true;
    for (const QWidget *up = widget; up; up = up->parentWidget())
        if (qobject_cast<const QuestionView *>(up))
            return true;
    return false;
}

// A text whose links and copy buttons the keyboard walks, else null.
MarkdownDocumentView *walkedText(QWidget *widget)
{
    auto *text = qobject_cast<MarkdownDocumentView *>(widget);
    return text && text->hasDocument() && text->document().hasTargets() ? text : nullptr;
}

bool takesTab(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && !widget->isWindow();
}
} // namespace

TranscriptFocus::TranscriptFocus(QAbstractScrollArea *view, TranscriptFocusHost *host)
    : QObject(view), m_view(view), m_host(host)
{
}

void TranscriptFocus::setFollowers(QList<QWidget *> followers)
{
    m_followers.clear();
    for (QWidget *widget : followers)
        m_followers.append(widget);
}

void TranscriptFocus::adopt(QWidget *row)
{
    watch(row);
    const QList<QWidget *> parts = row->findChildren<QWidget *>();
    for (QWidget *part : parts)
        watch(part);
}

void TranscriptFocus::watch(QWidget *widget)
{
    // Installing again only moves the filter to the front.
    widget->installEventFilter(this);
    // Tab inside a text moves among its links and copy buttons without a focus change. A widget
    // is handed over once, or again with its row: the property keeps it to one connection.
    auto *text = qobject_cast<MarkdownDocumentView *>(widget);
    if (text && !text->property(watchedProperty).toBool()) {
        text->setProperty(watchedProperty, true);
        // Shown once the key's handling is over, never from inside the text's own focus change.
        const QPointer<MarkdownDocumentView> guarded(text);
        connect(
            text, &MarkdownDocumentView::targetFocused, this,
            [this, guarded] {
                if (guarded && guarded->hasFocus())
                    show(guarded);
            },
            Qt::QueuedConnection);
    }
}

void TranscriptFocus::settle(MarkdownDocumentView *text)
{
    if (text->width() <= 0 || text->heightForWidth(text->width()) == text->height())
        return;
    // Finding a target laid out the blocks around it, and the text's height, estimated so far
    // for them, changed: the rows take it, and the text its place in its row, before anything is
    // placed by them.
    text->updateGeometry();
    m_host->remeasure();
    QList<QWidget *> chain;
    for (QWidget *up = text->parentWidget(); up && up != m_view->viewport(); up = up->parentWidget())
        chain.prepend(up);
    for (QWidget *widget : std::as_const(chain))
        if (QLayout *layout = widget->layout())
            layout->activate();
}

void TranscriptFocus::show(QWidget *focus)
{
    if (!focus || !rowOf(focus))
        return;
    auto *text = qobject_cast<MarkdownDocumentView *>(focus);
    if (text && text->focusedTarget() >= 0) {
        const auto target = text->target(text->focusedTarget());
        settle(text);
        if (target) {
            m_host->reveal(text, target->rect.toAlignedRect());
            return;
        }
    }
    // A long text read as a whole stays where the reader is in it.
    const QWidget *port = m_view->viewport();
    const QRect place(focus->mapTo(port, QPoint(0, 0)), focus->size());
    if ((text || qobject_cast<SelectableText *>(focus)) && place.height() > port->height() &&
        place.intersects(port->rect()))
        return;
    m_host->reveal(focus, {});
}

bool TranscriptFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        // A part made inside a row later (an expanded disclosure, a decoded picture) is watched
        // too, and takes its place in the focus chain.
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child && child->isWidgetType()) {
            adopt(static_cast<QWidget *>(child));
            if (!m_orderPosted) {
                m_orderPosted = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_orderPosted = false;
                        order();
                    },
                    Qt::QueuedConnection);
            }
        }
    } else if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
               static_cast<QWidget *>(watched)->window()->focusWidget() == watched) {
        auto *widget = static_cast<QWidget *>(watched);
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        // Up and Down go from message to message where the part in focus has no use for them.
        const bool vertical = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down;
        if (vertical && modifiers == Qt::NoModifier && !usesArrows(widget) && rowOf(widget)) {
            stepMessage(key->key() == Qt::Key_Down);
            return true;
        }
        // Tab in a text walks its links and buttons the transcript's way (from the part on screen).
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && walkedText(widget) && !(modifiers & (Qt::ControlModifier | Qt::AltModifier)) &&
            moveFocus(key->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier)))
            return true;
    } else if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        auto *widget = static_cast<QWidget *>(watched);
        const bool tab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_byKeyboard = tab || reason == Qt::ShortcutFocusReason;
        // A click or a jump puts the reader here: Shift+Tab goes back no higher than the view.
        if (!tab && !m_steering && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_entryTop = m_view->verticalScrollBar()->value();
        // Qt's chain brought the focus (a step it took itself): shown once the change is over.
        if (tab && !m_steering && m_view->viewport()->isAncestorOf(widget) && rowOf(widget))
            QMetaObject::invokeMethod(
                this, [this] { show(QApplication::focusWidget()); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

QWidget *TranscriptFocus::rowOf(const QWidget *widget) const
{
    const QWidget *port = m_view->viewport();
    while (widget && widget->parentWidget() != port) {
        if (widget->isWindow())
            return nullptr;
        widget = widget->parentWidget();
    }
    if (!widget)
        return nullptr;
    const QList<QWidget *> rows = m_host->rowWidgets();
    for (QWidget *row : rows)
        if (row == widget)
            return row;
    return nullptr;
}

bool TranscriptFocus::above(QWidget *widget, const QRect &part) const
{
    const QRect local = part.isNull() ? widget->rect() : part;
    const int bottom = widget->mapTo(m_view->viewport(), local.bottomLeft()).y();
    return bottom + m_view->verticalScrollBar()->value() < m_entryTop;
}

qsizetype TranscriptFocus::indexOf(QWidget *row) const
{
    const QString key = row ? m_host->keyOf(row) : QString();
    return key.isEmpty() ? -1 : m_host->rows().indexOf(key);
}

QList<QWidget *> TranscriptFocus::stopsOf(QWidget *row, bool onScreenOnly) const
{
    const QWidget *port = m_view->viewport();
    const QRect area = port->rect();
    QList<QWidget *> stops;
    QList<QWidget *> candidates{row};
    candidates += row->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(candidates)) {
        if (!takesTab(widget) || !widget->isEnabled() || !widget->isVisibleTo(row))
            continue;
        if (onScreenOnly && !QRect(widget->mapTo(port, QPoint(0, 0)), widget->size()).intersects(area))
            continue;
        stops << widget;
    }
    return stops;
}

QList<QWidget *> TranscriptFocus::tabStops() const
{
    QList<QWidget *> stops;
    const QList<QWidget *> rows = m_host->rowWidgets();
    for (QWidget *row : rows)
        if (row->isVisible())
            stops += stopsOf(row, true);
    return stops;
}

void TranscriptFocus::order()
{
    // Every widget of the rows that Tab could reach, hidden or disabled ones too (they may show or
    // be enabled later), follows the transcript in reading order; what followed the transcript
    // (its timeline and "回到底部") comes after them.
    QWidget *previous = m_view;
    const QList<QWidget *> rows = m_host->rowWidgets();
    for (QWidget *row : rows) {
        QList<QWidget *> candidates{row};
        candidates += row->findChildren<QWidget *>();
        for (QWidget *widget : std::as_const(candidates)) {
            if (!takesTab(widget))
                continue;
            if (previous->nextInFocusChain() != widget)
                QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    }
}

QWidget *TranscriptFocus::outsideRows(QWidget *from, bool next) const
{
    QWidget *window = from->window();
    for (QWidget *widget = next ? from->nextInFocusChain() : from->previousInFocusChain();
         widget && widget != from;
         widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
        if (widget->isWindow() || rowOf(widget))
            continue;
        QWidget *effective = widget;
        while (effective->focusProxy())
            effective = effective->focusProxy();
        if ((effective->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(window) &&
            !(next && effective != widget && widget->isAncestorOf(effective)))
            return widget;
    }
    return nullptr;
}

QWidget *TranscriptFocus::firstFollower() const
{
    for (const QPointer<QWidget> &widget : m_followers)
        if (widget && (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
            widget->isVisibleTo(m_view->window()))
            return widget;
    return nullptr;
}

QWidget *TranscriptFocus::pastRows(QWidget *from, bool next) const
{
    if (!next)
        return m_view->focusPolicy() & Qt::TabFocus ? m_view : outsideRows(m_view, false);
    if (QWidget *follower = firstFollower())
        return follower;
    QWidget *last = m_followers.isEmpty() ? nullptr : m_followers.last().data();
    return outsideRows(last ? last : from, true);
}

void TranscriptFocus::steer(QWidget *target, Qt::FocusReason reason)
{
    QScopedValueRollback guard(m_steering, true);
    target->setFocus(reason);
}

void TranscriptFocus::land(QWidget *stop, bool next, bool entering)
{
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    if (MarkdownDocumentView *text = walkedText(stop)) {
        const QWidget *port = m_view->viewport();
        QPoint place = text->mapTo(port, QPoint(0, 0));
        int target = next ? 0 : text->targetCount() - 1;
        if (entering && QRect(place, text->size()).intersects(port->rect())) {
            // The first (or last) link or button on screen, else the text itself: only the part
            // of the text on screen is looked at (a long reply is not laid out for it). Laying
            // that part out may move the text (its rows take its new height): then once more.
            MarkdownDocument::TargetRange band;
            for (int pass = 0; pass < 2; ++pass) {
                const QRect shown = port->rect().translated(-place);
                band = text->targetsIn(shown.top(), shown.bottom());
                settle(text);
                const QPoint moved = text->mapTo(port, QPoint(0, 0));
                if (moved == place)
                    break;
                place = moved;
            }
            const QRect shown = port->rect().translated(-place);
            const QList<MarkdownDocument::Target> &targets = band.targets;
            target = -1;
            for (qsizetype i = 0; i < targets.size(); ++i) {
                const qsizetype at = next ? i : targets.size() - 1 - i;
                if (targets[at].rect.toAlignedRect().intersects(shown)) {
                    target = band.first + int(at);
                    break;
                }
            }
        }
        QScopedValueRollback guard(m_steering, true);
        text->focusOn(target, reason);
    } else {
        steer(stop, reason);
    }
    show(QApplication::focusWidget());
}

QWidget *TranscriptFocus::bringIn(qsizetype index, bool down)
{
    const TranscriptRows &rows = m_host->rows();
    if (rows.row(index).kind == TranscriptRows::Kind::Bottom || !m_host->materialise(index))
        return nullptr;
    const QString key = rows.row(index).key;
    const int offset = m_view->verticalScrollBar()->value();
    const int height = m_view->viewport()->height();
    const int top = rows.top(index);
    const int bottom = top + rows.height(index);
    if (bottom - top > height)
        m_host->moveView(down ? top : bottom - height);
    else if (top < offset)
        m_host->moveView(top);
    else if (bottom > offset + height)
        m_host->moveView(bottom - height);
    m_host->relayout();
    return m_host->rowWidget(key);
}

bool TranscriptFocus::moveFocus(bool next)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || m_steering)
        return false;
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    const QWidget *port = m_view->viewport();
    // The rows come right after the transcript itself, before its followers: from either side the
    // keyboard comes in at what is on screen.
    if ((next && focus == m_view) || (!next && focus == firstFollower())) {
        const QList<QWidget *> rows = m_host->rowWidgets();
        QWidget *reached = nullptr;
        m_entryTop = m_view->verticalScrollBar()->value();
        for (QWidget *row : rows) {
            if (!row->isVisible())
                continue;
            for (QWidget *stop : stopsOf(row, true)) {
                const QRect place(stop->mapTo(port, QPoint(0, 0)), stop->size());
                if (next && place.bottom() >= 0 && !reached)
                    reached = stop;
                if (!next && place.top() < port->height())
                    reached = stop;
            }
        }
        if (reached) {
            land(reached, next, true);
            return true;
        }
        if (next)
            return false;
        steer(m_view, reason);
        return true;
    }
    // Past the followers, on to what follows the transcript.
    if (next && m_followers.contains(focus)) {
        if (QWidget *out = outsideRows(focus, true)) {
            steer(out, reason);
            return true;
        }
        return false;
    }
    QWidget *row = rowOf(focus);
    if (!row)
        return false;
    // Within a text, its links and buttons first.
    if (MarkdownDocumentView *text = walkedText(focus)) {
        const int count = text->targetCount();
        const int at = text->focusedTarget();
        int step = -1;
        if (at >= 0) {
            step = at + (next ? 1 : -1);
            // Back up to where the reader came in: above it, the text as a whole.
            const auto previous = !next ? text->target(step) : std::nullopt;
            settle(text);
            if (previous && above(text, previous->rect.toAlignedRect())) {
                QScopedValueRollback guard(m_steering, true);
                text->focusOn(-1, reason);
                show(text);
                return true;
            }
        } else if (next) {
            // From the text as a whole: its first link or button not above the view, else its first.
            int top = -text->mapTo(port, QPoint(0, 0)).y();
            for (int pass = 0; pass < 2; ++pass) {
                step = qMax(0, text->firstTargetFrom(top));
                settle(text);
                const int moved = -text->mapTo(port, QPoint(0, 0)).y();
                if (moved == top)
                    break;
                top = moved;
            }
        }
        if (step >= 0 && step < count) {
            {
                QScopedValueRollback guard(m_steering, true);
                text->focusOn(step, reason);
            }
            show(text);
            return true;
        }
    }
    // The next stop of the same row, else of the next row that has one.
    QList<QWidget *> stops = stopsOf(row, false);
    qsizetype at = stops.indexOf(focus);
    for (qsizetype i = 0; at < 0 && i < stops.size(); ++i)
        if (stops[i]->isAncestorOf(focus))
            at = i;
    // Shift+Tab goes no higher than what was on screen when the keyboard came in.
    if (at >= 0 && at + (next ? 1 : -1) >= 0 && at + (next ? 1 : -1) < stops.size()) {
        QWidget *reached = stops[at + (next ? 1 : -1)];
        if (next || !above(reached, {})) {
            land(reached, next, false);
            return true;
        }
        if (QWidget *out = pastRows(focus, false)) {
            steer(out, reason);
            return true;
        }
        return false;
    }
    const TranscriptRows &all = m_host->rows();
    const qsizetype from = indexOf(row);
    for (qsizetype i = from + (next ? 1 : -1); from >= 0 && i >= 0 && i < all.count(); i += next ? 1 : -1) {
        if (!next && all.top(i) + all.height(i) <= m_entryTop)
            break;
        QWidget *reached = bringIn(i, next);
        stops = reached ? stopsOf(reached, false) : QList<QWidget *>();
        if (!stops.isEmpty() && (next || !above(stops.last(), {}))) {
            land(next ? stops.first() : stops.last(), next, false);
            return true;
        }
    }
    if (QWidget *out = pastRows(focus, next)) {
        steer(out, reason);
        return true;
    }
    return false;
}

bool TranscriptFocus::keyPressed(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    QWidget *focus = QApplication::focusWidget();
    const bool inside = focus && (focus == m_view || m_view->isAncestorOf(focus));
    if (!inside)
        return false;
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
        if (modifiers != Qt::NoModifier && modifiers != Qt::ControlModifier)
            return false;
        goToMessage(event->key() == Qt::Key_End);
        m_entryTop = m_view->verticalScrollBar()->value();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // A part's arrow key it left unused (the last of a question's options) reaches here too:
        // only the transcript's own steps from message to message.
        if (modifiers != Qt::NoModifier || focus != m_view)
            return false;
        stepMessage(event->key() == Qt::Key_Down);
        return true;
    case Qt::Key_Escape: {
        QWidget *message = modifiers == Qt::NoModifier ? messageOf(focus) : nullptr;
        QWidget *main = message ? mainStop(message) : nullptr;
        auto *text = qobject_cast<MarkdownDocumentView *>(focus);
        if (!main || (focus == main && (!text || text->focusedTarget() < 0)))
            return false;
        focusMessage(message);
        show(QApplication::focusWidget());
        m_entryTop = m_view->verticalScrollBar()->value();
        return true;
    }
    case Qt::Key_F6:
        if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
            return false;
        return leave(modifiers == Qt::NoModifier);
    default:
        return false;
    }
}

bool TranscriptFocus::leave(bool next)
{
    // The last of the followers comes last in the transcript's part of the chain.
    QWidget *from = m_view;
    if (next)
        for (const QPointer<QWidget> &widget : m_followers)
            if (widget)
                from = widget;
    for (QWidget *widget = next ? from->nextInFocusChain() : from->previousInFocusChain();
         widget && widget != from;
         widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain()) {
        if (widget->isWindow() || widget == m_view || m_view->isAncestorOf(widget))
            continue;
        QWidget *effective = widget;
        while (effective->focusProxy())
            effective = effective->focusProxy();
        if ((effective->focusPolicy() & Qt::TabFocus) && widget->isEnabled() &&
            widget->isVisibleTo(widget->window()) &&
            !(next && effective != widget && widget->isAncestorOf(effective))) {
            steer(widget, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

void TranscriptFocus::keepFocus(QWidget *row)
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && row->isAncestorOf(focus))
        steer(m_view, m_byKeyboard ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
}

QList<QWidget *> TranscriptFocus::messagesOf(QWidget *row)
{
    QList<QWidget *> messages;
    const QList<MessageView *> views = row->findChildren<MessageView *>(Qt::FindDirectChildrenOnly);
    for (MessageView *view : views)
        messages.append(view);
    if (messages.isEmpty())
        messages.append(row);
    return messages;
}

QWidget *TranscriptFocus::messageOf(QWidget *widget) const
{
    QWidget *row = widget ? rowOf(widget) : nullptr;
    if (!row)
        return nullptr;
    for (QWidget *message : messagesOf(row))
        if (message == widget || message->isAncestorOf(widget))
            return message;
    return nullptr;
}

QWidget *TranscriptFocus::mainStop(QWidget *message) const
{
    const QList<QWidget *> stops = stopsOf(message, false);
    for (QWidget *stop : stops)
        if (qobject_cast<MarkdownDocumentView *>(stop) || qobject_cast<SelectableText *>(stop))
            return stop;
    return stops.value(0);
}

bool TranscriptFocus::focusMessage(QWidget *message)
{
    QWidget *main = message ? mainStop(message) : nullptr;
    if (!main)
        return false;
    if (auto *text = qobject_cast<MarkdownDocumentView *>(main)) {
        QScopedValueRollback guard(m_steering, true);
        text->focusOn(-1, Qt::ShortcutFocusReason);
    } else {
        steer(main, Qt::ShortcutFocusReason);
    }
    return true;
}

void TranscriptFocus::goToMessage(bool last)
{
    const TranscriptRows &rows = m_host->rows();
    qsizetype index = -1;
    for (qsizetype i = 0; i < rows.count() && index < 0; ++i) {
        const qsizetype at = last ? rows.count() - 1 - i : i;
        if (rows.row(at).kind == TranscriptRows::Kind::Block && !rows.row(at).block.isTools())
            index = at;
    }
    if (index < 0)
        return;
    const QString key = rows.row(index).key;
    if (last) {
        m_host->scrollToBottom();
    } else {
        // The very top: "加载更早消息" shows above the first message.
        for (int attempt = 0; attempt < 4 && m_view->verticalScrollBar()->value() != 0; ++attempt) {
            m_host->updateRange();
            m_host->moveView(0);
            m_host->relayout();
        }
    }
    QWidget *row = m_host->rowWidget(key);
    const QList<QWidget *> messages = row ? messagesOf(row) : QList<QWidget *>();
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (focusMessage(messages[last ? messages.size() - 1 - i : i]))
            return;
    steer(m_view, Qt::ShortcutFocusReason);
}

void TranscriptFocus::stepMessage(bool down)
{
    const TranscriptRows &rows = m_host->rows();
    const int step = down ? 1 : -1;
    QWidget *focus = m_view->window()->focusWidget();
    QWidget *row = focus ? rowOf(focus) : nullptr;
    qsizetype index = -1;
    if (row) {
        index = indexOf(row);
        // A row of several messages: the next one in it first.
        const QList<QWidget *> messages = messagesOf(row);
        const qsizetype at = messages.indexOf(messageOf(focus));
        for (qsizetype i = at + step; at >= 0 && i >= 0 && i < messages.size(); i += step)
            if (focusMessage(messages[i])) {
                show(messages[i]);
                m_entryTop = m_view->verticalScrollBar()->value();
                return;
            }
        if (index < 0)
            return;
    } else {
        // From the transcript itself: the first message on screen going down, the last going up.
        const int offset = m_view->verticalScrollBar()->value();
        index = down ? rows.indexAt(qMax(0, offset)) - 1
                     : qMin(rows.indexAt(offset + m_view->viewport()->height() - 1), rows.count() - 1) + 1;
    }
    for (qsizetype i = index + step; i >= 0 && i < rows.count(); i += step) {
        // Into view first, where the layout places and shows it; then the focus and the message
        // itself wholly into view.
        QWidget *widget = bringIn(i, true);
        const QList<QWidget *> placed = widget ? messagesOf(widget) : QList<QWidget *>();
        for (qsizetype j = 0; j < placed.size(); ++j) {
            QWidget *message = placed[down ? j : placed.size() - 1 - j];
            if (focusMessage(message)) {
                m_host->reveal(message, {});
                m_entryTop = m_view->verticalScrollBar()->value();
                return;
            }
        }
    }
}

bool TranscriptFocus::focusNextQuestion(QWidget *card)
{
    const QList<QWidget *> rows = m_host->rowWidgets();
    const qsizetype from = rows.indexOf(rowOf(card));
    if (from < 0)
        return false;
    bool past = false;
    for (qsizetype i = from; i < rows.size(); ++i) {
        QList<QWidget *> cards{rows[i]};
        cards += rows[i]->findChildren<QWidget *>();
        for (QWidget *widget : std::as_const(cards)) {
            if (widget == card) {
                past = true;
                continue;
            }
            const auto *question = qobject_cast<QuestionView *>(widget);
            if (!past || !question || question->mode() != QuestionView::Mode::Open)
                continue;
            const QList<QWidget *> stops = stopsOf(widget, false);
            if (stops.isEmpty())
                continue;
            steer(stops.first(), Qt::TabFocusReason);
            m_host->reveal(stops.first(), {});
            return true;
        }
    }
    return false;
}

std::optional<TranscriptFocus::Spot> TranscriptFocus::spot() const
{
    QWidget *focus = QApplication::focusWidget();
    QWidget *row = focus ? rowOf(focus) : nullptr;
    if (!row)
        return std::nullopt;
    Spot spot;
    spot.key = m_host->keyOf(row);
    spot.stop = stopsOf(row, false).indexOf(focus);
    if (auto *text = qobject_cast<MarkdownDocumentView *>(focus))
        spot.target = text->focusedTarget();
    spot.reason = m_byKeyboard ? Qt::ShortcutFocusReason : Qt::OtherFocusReason;
    return spot;
}

bool TranscriptFocus::restore(const Spot &spot)
{
    QWidget *row = m_host->rowWidget(spot.key);
    const QList<QWidget *> stops = row ? stopsOf(row, false) : QList<QWidget *>();
    QWidget *stop = stops.value(qMax<qsizetype>(0, spot.stop));
    if (!stop)
        return false;
    QScopedValueRollback guard(m_steering, true);
    if (auto *text = qobject_cast<MarkdownDocumentView *>(stop))
        text->focusOn(spot.target, spot.reason);
    else
        stop->setFocus(spot.reason);
    return true;
}
