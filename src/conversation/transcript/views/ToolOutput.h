#pragma once
// The raw text of a tool step (a command's output, a diff, a result): monospaced 12 pt, never
// wrapped, scrolling both ways inside at most 260 pt of height, selectable, read-only, plain
// text only. Very long lines are cut for display so that one enormous line cannot stall the
// GUI thread laying it out.

#include <QPlainTextEdit>

class ToolOutput : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int maximumHeight = 260;
    // Characters of one line and of the whole text that are laid out at most.
    static constexpr qsizetype lineLimit = 4000;
    static constexpr qsizetype textLimit = 400000;

    explicit ToolOutput(const QString &text, QWidget *parent = nullptr);

    // The text as shown: lines and the whole cut to the limits, each cut marked with "…".
    static QString displayed(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_lines = 1;
};
