#pragma once
// What a screen reader sees of a read-only, selectable text view of our own: the text, its caret
// and its selection, which it can also set. `View` has text(), cursorPosition(), anchorPosition()
// (negative: no selection yet), setSelection(anchor, position), characterRect(offset) and
// offsetAt(point), the last two in the coordinates of `surface()`. GUI thread only.

#include <QAccessible>
#include <QAccessibleWidget>

template <typename View>
class AccessibleReadOnlyText : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // `whole` names the accessible text that carries the whole text (a label's Name, a page's
    // Value).
    AccessibleReadOnlyText(View *view, QAccessible::Role role, QAccessible::Text whole, bool multiLine)
        : QAccessibleWidget(view, role), m_whole(whole), m_multiLine(multiLine)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == m_whole)
            return view()->text();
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
    QAccessible::Text m_whole;
    bool m_multiLine;
};
