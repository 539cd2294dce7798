#pragma once
// Plain text laid out once per width with its own extra line spacing and an optional line limit,
// painted from that cached layout and selectable with the mouse and, while it has the focus, with
// the keyboard: the arrows move a caret, Shift with an arrow, Home or End extends the selection
// (Home and End alone are left to the owner), Ctrl+C copies, Ctrl+A selects all; what the mouse
// or the keyboard selects becomes the desktop's primary selection. Never
// interprets markup, so it is safe for agent and service text. Cheaper than a QLabel: no
// document, one QTextLayout shared by measuring, painting and hit-testing, so the three never
// disagree. Screen readers read it as static text with its caret and selection. GUI thread only.

#include <QWidget>
#include <memory>
#include <utility>

class QTextLayout;

class SelectableText : public QWidget
{
    Q_OBJECT

public:
    explicit SelectableText(const QString &text = {}, QWidget *parent = nullptr);
    ~SelectableText() override;

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setLineSpacing(qreal points);
    // 0: unlimited. Lines past the limit are not drawn.
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maximumLines; }
    // The colour the text is drawn in; invalid: the palette's window text.
    void setColor(const QColor &color);
    // The colours a selection is drawn in, behind and of its letters; invalid: the palette's
    // highlight and highlighted text.
    void setSelectionColors(const QColor &background, const QColor &text);

    // The widest line of the text unwrapped (capped), for callers that size to content.
    int naturalWidth() const;
    // Lines at `width`, before the limit.
    int lineCount(int width) const;
    QString selectedText() const;
    void selectAll();
    // The caret (-1 before the first click or key) and the selection's anchor, as offsets.
    int cursorPosition() const { return m_position; }
    int anchorPosition() const { return m_anchor; }
    // Selects from `anchor` to `position` (equal: only places the caret); offsets are clamped.
    void setSelection(int anchor, int position);
    // The box of the character at `offset` in this widget's coordinates.
    QRect characterRect(int offset) const;
    // The offset nearest to `point` in this widget's coordinates.
    int offsetAt(const QPoint &point) const { return cursorAt(point); }
    // The [start, end) of the line, as laid out at the widget's width, that holds `offset`.
    std::pair<int, int> lineRange(int offset) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QTextLayout &layoutFor(int width) const;
    int cursorAt(const QPoint &point) const;
    void invalidate();
    // The caret moved by the keyboard: to `position`, extending the selection when `extend`.
    void moveCursor(int position, bool extend);
    int lineOf(int position) const;
    void announceSelection();

    QString m_text;
    qreal m_lineSpacing = 0;
    int m_maximumLines = 0;
    QColor m_color;
    QColor m_selectionBackground;
    QColor m_selectionText;
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable int m_layoutWidth = -1;
    mutable int m_naturalWidth = -1;
    int m_anchor = -1;
    int m_position = -1;
};
