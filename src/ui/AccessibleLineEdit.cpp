/*
 * Gives line edits an accessible interface that screen readers can read, select in and edit
 * through. Once install() has registered the factory, Qt calls it when it needs the interface of a
 * field, and the object made reads the live QLineEdit on each call, keeping no copy of the text.
 * Questions about characters, words and lines go through answer() to the textboundaries functions.
 * Whether the text itself may be told hangs on shown(), which is true in the normal echo mode
 * alone.
 */
#include "ui/AccessibleLineEdit.h"

#include "ui/TextBoundaries.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>

namespace {

class Accessible : public QAccessibleWidget,
                   public QAccessibleTextInterface,
                   public QAccessibleEditableTextInterface
{
public:
    explicit Accessible(QLineEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText)
    {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    QString text(QAccessible::Text t) const override
    {
        // The sources are tried in turn, each one only while the text is still empty: the field's
        // value, Qt's own answer, then the placeholder.
        QString text;
        // A password's value is a star for each of its characters, as Qt's own interface has it.
        if (t == QAccessible::Value && shown())
            text = edit()->text();
        else if (t == QAccessible::Value && edit()->echoMode() != QLineEdit::NoEcho)
            text = QString(edit()->text().size(), QLatin1Char('*'));
        if (text.isEmpty())
            text = QAccessibleWidget::text(t);
        // An empty field is described by its placeholder, unless the placeholder names it
        // already: read twice, the words say nothing new.
        if (text.isEmpty() && t == QAccessible::Description &&
            edit()->placeholderText() != QAccessibleWidget::text(QAccessible::Name))
            text = edit()->placeholderText();
        return text;
    }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        // The validator takes both arguments by reference and may rewrite the text, so it gets a
        // copy and that copy is what the field receives. Intermediate input is refused too: with a
        // QIntValidator of 10 to 99, "5" changes nothing.
        QString checked = text;
        int position = 0;
        if (edit()->validator() && edit()->validator()->validate(checked, position) != QValidator::Acceptable)
            return;
        edit()->setText(checked);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.readOnly = edit()->isReadOnly();
        state.passwordEdit = edit()->echoMode() != QLineEdit::Normal;
        state.selectableText = true;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Each base has its own address inside the object, and the caller casts the void pointer
        // straight back to the interface it asked for; returning plain `this` would hand it the
        // wrong part.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Text.
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        // A line edit has one selection at most, numbered 0; any other index gets the empty range
        // 0 … 0.
        if (index != 0)
            return;
        // -1 … -1 without a selection.
        *start = edit()->selectionStart();
        *end = *start + int(edit()->selectedText().size());
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // With a single selection to hold, adding one replaces the one before.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            edit()->deselect();
    }
    void setSelection(int index, int start, int end) override
    {
        // QLineEdit wants a length where the interface gives an end: 2 … 5 becomes start 2, length
        // 3.
        if (index == 0)
            edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override
    {
        if (start > end || !shown())
            return {};
        // mid() cuts a range that runs past the end of the text.
        return edit()->text().mid(start, end - start);
    }
    // Told for a password as well, where it matches the number of stars in the value.
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // Goes through text(), so a hidden field gives an empty rectangle, as does an offset at
        // the end of the text.
        const QString character = text(offset, offset + 1);
        if (character.isEmpty())
            return {};
        // The caret's box says where the shown text starts (the field scrolls a long text).
        const QString before = edit()->text().left(offset);
        // Measured back from the caret to the start of the text, then forward to the character.
        // With the caret at x 40, 30 pixels of text before it and 10 before the character, the
        // text starts at 10 and the character at 20.
        const QString upToCaret = edit()->text().left(edit()->cursorPosition());
        const QFontMetrics metrics(edit()->font());
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // The box is wider than the caret: five pixels on its left.
        const int x =
            caret.left() + 5 - metrics.horizontalAdvance(upToCaret) + metrics.horizontalAdvance(before);
        const QRect local(x, caret.top(), metrics.horizontalAdvance(character), metrics.height());
        return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        // The point comes in screen coordinates, while cursorPositionAt() expects the field's own.
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        return answer(&textboundaries::at, offset, type, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                             int *end) const override
    {
        return answer(&textboundaries::before, offset, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start,
                            int *end) const override
    {
        return answer(&textboundaries::after, offset, type, start, end);
    }
    void scrollToSubstring(int start, int end) override
    {
        // The field scrolls to follow its caret. The start comes last, so that is where the caret
        // stays and what is kept in view.
        edit()->setCursorPosition(end);
        edit()->setCursorPosition(start);
    }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return {};
    }

    // Editing.
    void deleteText(int start, int end) override
    {
        // The edits here work on a copy of the whole text and set it back, which also moves the
        // caret to the end and clears the undo history. Deleting 2 … 5 from "abcdefg" leaves
        // "abfg".
        edit()->setText(edit()->text().remove(start, end - start));
    }
    void insertText(int offset, const QString &text) override
    {
        edit()->setText(edit()->text().insert(offset, text));
    }
    void replaceText(int start, int end, const QString &text) override
    {
        // The new text may differ in length from the range: "X" put over 2 … 5 of "abcdefg" gives
        // "abXfg".
        edit()->setText(edit()->text().replace(start, end - start, text));
    }

private:
    using Question = QString (*)(const QString &, int, QAccessible::TextBoundaryType, int *, int *,
                                 const textboundaries::LineAt &);

    // The cast holds because the factory creates this class for line edits alone.
    QLineEdit *edit() const { return static_cast<QLineEdit *>(object()); }
    // A password's characters are never told.
    bool shown() const { return edit()->echoMode() == QLineEdit::Normal; }
    QString answer(Question question, int offset, QAccessible::TextBoundaryType type, int *start,
                   int *end) const
    {
        // Even word boundaries would tell something of a password, so the range is -1 … -1 and the
        // text empty.
        if (!shown()) {
            *start = *end = -1;
            return {};
        }
        // -2 asks at the caret.
        return question(edit()->text(), offset == -2 ? edit()->cursorPosition() : offset, type, start, end,
                        {});
    }
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Asked with each class name of the object in turn, its own first: a line edit of any kind is
    // met as "QLineEdit". A spin box's own field is read through the spin box, as Qt does.
    if (className != QLatin1String("QLineEdit") || !object->isWidgetType() ||
        object->objectName() == QLatin1String("qt_spinbox_lineedit"))
        return nullptr;
    // Qt's accessibility cache takes ownership of the new interface. For the names turned away
    // above, the null result lets Qt go on to its other factories and the next class name.
    return new Accessible(static_cast<QLineEdit *>(object));
}

} // namespace

namespace AccessibleLineEdit {

void install()
{
    // The initialiser of a local static runs once, so further calls register nothing. Call this
    // before fields are first queried: Qt keeps an interface it has already made for an object.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace AccessibleLineEdit
