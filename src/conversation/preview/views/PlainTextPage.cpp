#include "conversation/preview/views/PlainTextPage.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

PlainTextPage::PlainTextPage(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Read only: an undo history would only copy every piece that goes in.
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
}

QString PlainTextPage::sourceText(const QTextCursor &cursor)
{
    const QTextDocument *document = cursor.document();
    if (!document || !cursor.hasSelection())
        return QString();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QString text;
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() <= end;
         block = block.next()) {
        if (block.position() > start && block.userState() != continuationState)
            text += QLatin1Char('\n');
        const int from = qMax(start, block.position()) - block.position();
        const int to = qMin(end, block.position() + block.length() - 1) - block.position();
        if (to > from)
            text += block.text().mid(from, to - from);
    }
    return text;
}

QString PlainTextPage::sourceText() const
{
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    return sourceText(all);
}

QMimeData *PlainTextPage::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(sourceText(textCursor()));
    return data;
}
