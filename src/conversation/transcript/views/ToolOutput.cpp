/*
 * Cuts the text to its display limits, counts the resulting lines and fixes the view's height from
 * that count. The order in the constructor matters, because sizeHint reads the line count.
 */
#include "conversation/transcript/views/ToolOutput.h"

#include "ui/Fonts.h"

#include <QScrollBar>

ToolOutput::ToolOutput(const QString &text, QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(Fonts::monospaced(12));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    const QString shown = displayed(text);
    // Counted on the cut text, since that is what gets laid out: "a\nb" has one break and so two
    // lines.
    m_lines = int(shown.count(QLatin1Char('\n'))) + 1;
    setPlainText(shown);
    setFixedHeight(sizeHint().height());
}

QString ToolOutput::displayed(const QString &text)
{
    const QChar ellipsis(0x2026);
    QString shown;
    shown.reserve(qMin(text.size(), textLimit) + 16);
    qsizetype start = 0;
    // The test includes the end position, so "a\n" gets a second pass that keeps its final empty
    // line.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const qsizetype length = end - start;
        // The second condition keeps leading empty lines, when nothing has been written yet.
        if (!shown.isEmpty() || start > 0)
            shown += QLatin1Char('\n');
        if (length > lineLimit) {
            shown += QStringView(text).mid(start, lineLimit);
            shown += ellipsis;
        } else {
            shown += QStringView(text).mid(start, length);
        }
        // Tested after a whole line, so the result can exceed textLimit by about one cut line. No
        // mark is added once the last line is in.
        if (shown.size() >= textLimit && end < text.size()) {
            shown += QLatin1Char('\n');
            shown += ellipsis;
            break;
        }
        start = end + 1;
    }
    return shown;
}

QSize ToolOutput::sizeHint() const
{
    const int lineHeight = fontMetrics().lineSpacing();
    const int margins =
        int(document()->documentMargin() * 2) + contentsMargins().top() + contentsMargins().bottom();
    int height = m_lines * lineHeight + margins;
    // Room for the sideways scroller when a line is wider than the view.
    height += horizontalScrollBar()->sizeHint().height();
    // With 15-pixel lines, 20 lines already need 300, so the height stops at 260 and the rest
    // scrolls.
    return QSize(200, qMin(height, maximumHeight));
}
