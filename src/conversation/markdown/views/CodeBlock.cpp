/*
 * Both constructors wrap the code in a document for the base view to show, and copying goes
 * through that same document.
 */
#include "conversation/markdown/views/CodeBlock.h"

#include "conversation/typography/TypographyPreferences.h"

CodeBlock::CodeBlock(const QString &text, const QString &language, TypographyPreferences *typography,
                     QWidget *parent)
    : MarkdownDocumentView(typography ? *typography : TypographyPreferences::shared(), parent)
{
    // The parameter hides the base's accessor and may be null, hence this->typography().
    setDocument(
        MarkdownDocument::code(text, language, MarkdownDocument::Style::from(this->typography(), palette())));
}

CodeBlock::CodeBlock(const Shortened &text, const QString &language, TypographyPreferences *typography,
                     QWidget *parent)
    : MarkdownDocumentView(typography ? *typography : TypographyPreferences::shared(), parent)
{
    setDocument(MarkdownDocument::code(
        text.shown, language, MarkdownDocument::Style::from(this->typography(), palette()), text.whole));
}

void CodeBlock::copy()
{
    // Index 0 is the one copied() asks about, so both must change together.
    editableDocument().copyCode(0);
    update();
}
