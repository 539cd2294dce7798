#include "conversation/transcript/views/TranscriptFocus.h"

#include "conversation/markdown/views/MarkdownDocumentView.h"
#include "conversation/transcript/views/MessageView.h"
#include "conversation/transcript/views/QuestionView.h"
#include "conversation/typography/TypographyPreferences.h"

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
#include <QScopedValueRollback>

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
} // namespace

TranscriptFocus::TranscriptFocus(QAbstractScrollArea *view, std::function<QList<QWidget *>()> rows,
                                 Reveal reveal)
    : QObject(view), m_view(view), m_rows(std::move(rows)), m_reveal(std::move(reveal))
{
}

void TranscriptFocus::setFollowers(QList<QWidget *> followers)
{
    m_followers.clear();
    for (QWidget *widget : followers)
        m_followers.append(widget);
}

void TranscriptFocus::setStep(std::function<void(bool)> step)
{
    m_step = std::move(step);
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

void TranscriptFocus::show(QWidget *focus)
{
    if (!focus || !rowOf(focus))
        return;
    if (auto *text = qobject_cast<MarkdownDocumentView *>(focus); text && text->focusedTarget() >= 0) {
        const QList<MarkdownDocument::Target> targets = text->targets();
        if (text->focusedTarget() < targets.size()) {
            m_reveal(text, targets[text->focusedTarget()].rect.toAlignedRect());
            return;
        }
    }
    m_reveal(focus, {});
}

bool TranscriptFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded) {
        // A part made inside a row later (an expanded disclosure, a decoded picture) is watched too.
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child && child->isWidgetType())
            adopt(static_cast<QWidget *>(child));
    } else if (event->type() == QEvent::KeyPress && m_step && watched->isWidgetType() &&
               static_cast<QWidget *>(watched)->window()->focusWidget() == watched) {
        // Up and Down go from message to message where the part in focus has no use for them.
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool vertical = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down;
        if (vertical && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            !usesArrows(static_cast<QWidget *>(watched)) && rowOf(static_cast<QWidget *>(watched))) {
            m_step(key->key() == Qt::Key_Down);
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Only rows and their parts are watched. The focus-in of the same change follows at once;
        // the flag is gone by the next event. (Asks nothing of the view: this also comes while
        // the view is being destroyed.)
        m_leavingRow = true;
        QMetaObject::invokeMethod(
            this, [this] { m_leavingRow = false; }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        auto *widget = static_cast<QWidget *>(watched);
        const bool tab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_byKeyboard = tab || reason == Qt::ShortcutFocusReason;
        if (tab && m_view->viewport()->isAncestorOf(widget) && rowOf(widget)) {
            // Qt walks its focus chain, where rows sit in the order they were made and after
            // everything made before them; the transcript leads into them itself. Reached from
            // outside, the focus goes on at once past the rows, so the row the chain happened to
            // reach (off screen, often) is never announced. The stop it ends on is shown once the
            // focus change is over.
            if (!m_steering && !m_leavingRow)
                enterRows(widget, reason == Qt::TabFocusReason);
            QMetaObject::invokeMethod(
                this, [this] { show(QApplication::focusWidget()); }, Qt::QueuedConnection);
        }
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
    const QList<QWidget *> rows = m_rows();
    for (QWidget *row : rows)
        if (row == widget)
            return row;
    return nullptr;
}

QList<QWidget *> TranscriptFocus::stopsOf(QWidget *row, bool onScreenOnly) const
{
    const QWidget *port = m_view->viewport();
    const QRect area = port->rect();
    QList<QWidget *> stops;
    QList<QWidget *> candidates{row};
    candidates += row->findChildren<QWidget *>();
    for (QWidget *widget : std::as_const(candidates)) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy() || !widget->isEnabled() ||
            !widget->isVisibleTo(row) || widget->isWindow())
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
    const QList<QWidget *> rows = m_rows();
    for (QWidget *row : rows)
        if (row->isVisible())
            stops += stopsOf(row, true);
    return stops;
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

bool TranscriptFocus::moveFocus(bool next)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || m_steering)
        return false;
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    // The rows come right after the transcript itself, before its followers.
    if ((next && focus == m_view) || (!next && focus == firstFollower())) {
        const QList<QWidget *> stops = tabStops();
        if (!stops.isEmpty()) {
            steer(next ? stops.first() : stops.last(), reason);
            return true;
        }
        if (next)
            return false;
        steer(m_view, reason);
        return true;
    }
    // Past the followers, on to what follows the transcript; Qt's chain may hold rows there.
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
    const QList<QWidget *> stops = tabStops();
    qsizetype at = stops.indexOf(focus);
    if (at < 0) {
        // The focus sits where Tab does not stop (a row scrolled away, a child of a stop): go on
        // from the rows on screen that come after (or before) its row.
        const QList<QWidget *> rows = m_rows();
        const qsizetype place = rows.indexOf(row);
        qsizetype found = -1;
        for (qsizetype i = 0; i < stops.size(); ++i) {
            const qsizetype stopRow = rows.indexOf(rowOf(stops[i]));
            if (next && stopRow > place && found < 0)
                found = i;
            if (!next && stopRow < place)
                found = i;
        }
        if (found >= 0) {
            steer(stops[found], reason);
            return true;
        }
    } else if (const qsizetype step = at + (next ? 1 : -1); step >= 0 && step < stops.size()) {
        steer(stops[step], reason);
        return true;
    }
    if (QWidget *out = pastRows(focus, next)) {
        steer(out, reason);
        return true;
    }
    return false;
}

void TranscriptFocus::enterRows(QWidget *entered, bool forward)
{
    if (!entered || !entered->hasFocus())
        return;
    // Reached by Qt's chain from outside, not through the transcript: the rows are not next in
    // reading order there, what comes after them in that direction is.
    if (QWidget *out = outsideRows(entered, forward))
        steer(out, forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void TranscriptFocus::keepFocus(QWidget *row)
{
    QWidget *focus = QApplication::focusWidget();
    if (focus && row->isAncestorOf(focus))
        steer(m_view, m_byKeyboard ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
}

void TranscriptFocus::focusRow(QWidget *row)
{
    const QList<QWidget *> stops = row ? stopsOf(row, false) : QList<QWidget *>();
    steer(stops.isEmpty() ? static_cast<QWidget *>(m_view) : stops.first(), Qt::ShortcutFocusReason);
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

bool TranscriptFocus::focusMessage(QWidget *message)
{
    const QList<QWidget *> stops = message ? stopsOf(message, false) : QList<QWidget *>();
    if (stops.isEmpty())
        return false;
    steer(stops.first(), Qt::ShortcutFocusReason);
    return true;
}

bool TranscriptFocus::focusNextQuestion(QWidget *card)
{
    const QList<QWidget *> rows = m_rows();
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
            m_reveal(stops.first(), {});
            return true;
        }
    }
    return false;
}
