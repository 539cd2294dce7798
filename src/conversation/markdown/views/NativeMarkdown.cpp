#include "conversation/markdown/views/NativeMarkdown.h"

#include "conversation/typography/TypographyPreferences.h"

NativeMarkdown::NativeMarkdown(const QString &text, Open open, TypographyPreferences *typography,
                               QWidget *parent)
    : MarkdownDocumentView(typography ? *typography : TypographyPreferences::shared(), parent)
{
    setOpen(std::move(open));
    setDocument(MarkdownDocument(text, MarkdownDocument::Style::from(this->typography(), palette())));
}

void NativeMarkdown::setText(const QString &text)
{
    if (text == document().markdown())
        return;
    setDocument(MarkdownDocument(text, MarkdownDocument::Style::from(typography(), palette())));
}
