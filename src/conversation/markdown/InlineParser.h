#pragma once
// Our inline markdown: emphasis and strong with "*" and "_" (CommonMark's flanking rules),
// "~~" strikethrough, code spans of any backtick run, links [text](target "title"), <autolinks>,
// images ![alt](src) shown as links named by their alt text, and backslash escapes. Everything
// else, raw HTML and entities included, is text; line breaks and spaces stay as written;
// unmatched delimiters are text. Linear in the length of the input, whatever the input.

#include "conversation/markdown/InlineText.h"

#include <QString>

namespace InlineParser {

// Link destinations are passed through `rewrite` (may be null: kept as written). A text without
// markup is the result's text as it is: handed over, it is moved there.
InlineText parse(QString text, QString (*rewrite)(const QString &) = nullptr);

} // namespace InlineParser
