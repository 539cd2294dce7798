#pragma once
// One block of code shown verbatim (no markdown): a header with the language (or "代码") and a
// "复制" button that puts the code on the clipboard as plain text and then reads "已复制" for the
// life of the view; the code below in 13-point monospace, scrolling sideways when it is wider
// than the view. Used for fenced code and for any preformatted text. A text too long to lay out
// is shown shortened while the button still copies all of it.

#include "conversation/markdown/views/MarkdownDocumentView.h"

class CodeBlock : public MarkdownDocumentView
{
    Q_OBJECT

public:
    // `typography` null: TypographyPreferences::shared().
    CodeBlock(const QString &text, const QString &language, TypographyPreferences *typography = nullptr,
              QWidget *parent = nullptr);
    // A text shown as `shown` (a cut of it) and copied as `whole`.
    struct Shortened
    {
        QString whole;
        QString shown;
    };
    CodeBlock(const Shortened &text, const QString &language, TypographyPreferences *typography = nullptr,
              QWidget *parent = nullptr);

    bool copied() const { return document().copied(0); }
    // What the copy button does.
    void copy();
};
