#pragma once
// What a screen reader sees of a read-only, selectable text view of our own: the text, its caret
// and its selection, which it can also set. `View` has text(), cursorPosition(), anchorPosition()
// (negative: no selection yet), setSelection(anchor, position), characterRect(offset) and
// offsetAt(point), the last two in the coordinates of `surface()`; a view that lays out lines of
// its own also has lineRange(offset), the [start, end) of the line holding it, and screen readers
// read it by those lines. Characters, words, sentences and paragraphs come from the text itself
// (ui/TextBoundaries). GUI thread only.

#include "ui/Labels.h"
#include "ui/TextBoundaries.h"

#include <QAccessible>
#include <QAccessibleWidget>

template <typename View>
class AccessibleReadOnlyText : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // `whole` names the accessible text that carries the text: a page's Value is the whole
    // text; a label's Name is its start on one line (Labels::accessible), the whole being read
    // through the text interface.
    AccessibleReadOnlyText(View *view, QAccessible::Role role, QAccessible::Text whole, bool multiLine)
        : QAccessibleWidget(view, role), m_whole(whole), m_multiLine(multiLine)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == m_whole)
            return t == QAccessible::Name ? Labels::accessible(view()->text()) : view()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectableText = true;
        state.readOnly = true;
        state.multiLine = m_multiLine;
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
        const int anchor = view()->anchorPosition();
        const int position = view()->cursorPosition();
        if (index != 0 || anchor < 0 || anchor == position)
            return;
        *start = qMin(anchor, position);
        *end = qMax(anchor, position);
    }
    int selectionCount() const override
    {
        const int anchor = view()->anchorPosition();
        return anchor >= 0 && anchor != view()->cursorPosition() ? 1 : 0;
    }
    void addSelection(int start, int end) override { view()->setSelection(start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            view()->setSelection(cursorPosition(), cursorPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            view()->setSelection(start, end);
    }
    int cursorPosition() const override { return qMax(0, view()->cursorPosition()); }
    void setCursorPosition(int position) override { view()->setSelection(position, position); }
    QString text(int start, int end) const override { return view()->text().mid(start, end - start); }
    int characterCount() const override { return int(view()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect local = view()->characterRect(offset);
        return QRect(surface()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        const QPoint local = surface()->mapFromGlobal(point);
        return surface()->rect().contains(local) ? view()->offsetAt(local) : -1;
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        return textboundaries::at(view()->text(), offset, type, start, end, lineAt());
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override
    {
        return textboundaries::before(view()->text(), offset, type, start, end, lineAt());
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override
    {
        return textboundaries::after(view()->text(), offset, type, start, end, lineAt());
    }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

protected:
    View *view() const { return static_cast<View *>(object()); }
    // The widget the view's character boxes and points are in.
    virtual QWidget *surface() const { return view(); }

private:
    textboundaries::LineAt lineAt() const
    {
        if constexpr (requires(const View *v) { v->lineRange(0); })
            return [view = view()](int offset) { return view->lineRange(offset); };
        else
            return {};
    }

    QAccessible::Text m_whole;
    bool m_multiLine;
};
