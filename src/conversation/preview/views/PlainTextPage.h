#pragma once
// The read-only, selectable plain-text view of the preview, filled by PlainTextFeed. A line longer
// than the feed's block limit is held as several blocks, the later ones marked as continuations;
// this view gives the text back as written (the selection it copies, sourceText()) with those
// breaks left out. GUI thread only.

#include <QPlainTextEdit>

class QTextCursor;

class PlainTextPage : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit PlainTextPage(QWidget *parent = nullptr);

    // The block state of a block that continues the line of the block before it.
    static constexpr int continuationState = 1;

    // The text between the cursor's anchor and position as written: blocks joined by line breaks,
    // continuations joined to the block before.
    static QString sourceText(const QTextCursor &cursor);
    // The whole text as written.
    QString sourceText() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;
};
