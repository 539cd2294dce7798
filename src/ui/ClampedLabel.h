#pragma once
// A plain-text label limited to at most N lines at its width: the text wraps (at word
// boundaries, or anywhere for long runs without spaces) and the last visible line ends with "…"
// when the text does not fit. The full text is kept (text()) and offered as tooltip while cut.
// Never interprets markup: safe for service and agent text. `maximumLines` 0 means unlimited.
// With a limit, only what the visible lines can hold is ever shaped, so a text of megabytes
// lays out as fast as a short one. Screen readers read it as a label of its whole text (bounded
// as every accessible text), told of each change.

#include <QWidget>

class ClampedLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ClampedLabel(const QString &text = {}, int maximumLines = 1, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int maximumLines() const { return m_maximumLines; }
    void setMaximumLines(int lines);
    void setAlignment(Qt::Alignment alignment);

    // True when the text is cut at the current width.
    bool isClamped() const;
    // The lines as drawn at `width` (the last one elided when cut); for tests and measuring.
    QStringList visibleLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Layout
    {
        QStringList lines;
        bool clamped = false;
    };
    Layout layoutFor(int width) const;
    void relayout();
    void updateToolTip();

    QString m_text;
    int m_maximumLines;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
};
