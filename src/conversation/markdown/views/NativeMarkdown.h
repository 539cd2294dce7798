#pragma once
// A markdown text as one painted, selectable view: the blocks of MarkdownParser laid out by
// MarkdownDocument at the view's width. Every link click calls `open` with the target as the
// message wrote it ("orvane-file:" links decoded); nothing is ever opened by the view itself.

#include "conversation/markdown/views/MarkdownDocumentView.h"

class NativeMarkdown : public MarkdownDocumentView
{
    Q_OBJECT

public:
    // `typography` null: TypographyPreferences::shared().
    NativeMarkdown(const QString &text, Open open, TypographyPreferences *typography = nullptr,
                   QWidget *parent = nullptr);

    // A document made elsewhere (a long file parsed off the GUI thread), restyled for the shared
    // typography and this view's palette.
    NativeMarkdown(MarkdownDocument document, Open open, QWidget *parent = nullptr);

    const QString &text() const { return document().markdown(); }
    // New text: only the blocks from the first that changed are laid out again.
    void setText(const QString &text);
};
