#pragma once
// Plain text laid out once per width with its own extra line spacing and an optional line limit,
// painted from that cached layout and selectable with the mouse (Ctrl+C copies, Ctrl+A selects
// all). Never interprets markup, so it is safe for agent and service text. Cheaper than a
// QLabel: no document, one QTextLayout shared by measuring, painting and hit-testing, so the
// three never disagree. GUI thread only.

#include <QWidget>
#include <memory>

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

    // The widest line of the text unwrapped (capped), for callers that size to content.
    int naturalWidth() const;
    // Lines at `width`, before the limit.
    int lineCount(int width) const;
    QString selectedText() const;
    void selectAll();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QTextLayout &layoutFor(int width) const;
    int cursorAt(const QPoint &point) const;
    void invalidate();

    QString m_text;
    qreal m_lineSpacing = 0;
    int m_maximumLines = 0;
    QColor m_color;
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable int m_layoutWidth = -1;
    mutable int m_naturalWidth = -1;
    int m_anchor = -1;
    int m_position = -1;
};
