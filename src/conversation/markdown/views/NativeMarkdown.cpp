/*
 * Both constructors and setText() end in the base view's document: the text is parsed or the ready
 * document restyled, then handed over for painting.
 */
#include "conversation/markdown/views/NativeMarkdown.h"

#include "conversation/typography/TypographyPreferences.h"

NativeMarkdown::NativeMarkdown(const QString &text, Open open, TypographyPreferences *typography,
                               QWidget *parent)
    : MarkdownDocumentView(typography ? *typography : TypographyPreferences::shared(), parent)
{
    setOpen(std::move(open));
    // The parameter hides the method of the same name and may be null, so this-> picks the
    // typography the base class settled on.
    setDocument(MarkdownDocument(text, MarkdownDocument::Style::from(this->typography(), palette())));
}

NativeMarkdown::NativeMarkdown(MarkdownDocument document, Open open, QWidget *parent)
    : MarkdownDocumentView(TypographyPreferences::shared(), parent)
{
    setOpen(std::move(open));
    document.setStyle(MarkdownDocument::Style::from(typography(), palette()));
    setDocument(std::move(document));
}

void NativeMarkdown::setText(const QString &text)
{
    setMarkdown(text);
}
