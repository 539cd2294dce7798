#pragma once
// Turns markdown text into a flat list of blocks with a small line grammar of its own (one or
// two lines decide every construct; lists and quotes never nest) and one block's text into
// styled inline runs. Both are pure functions of the text, memoised in the process-wide caches of
// MarkdownCache (which the store's session and lock events empty). Never fails: malformed markup
// degrades to other kinds or to text. Thread-safe.

#include "conversation/markdown/InlineText.h"
#include "conversation/markdown/MarkdownBlock.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace MarkdownParser {

// Blocks with their ids 0, 1, 2 …; cached unless the text is over 128 KiB of UTF-8.
MarkdownBlocks blocks(const QString &text);
// The uncached block grammar.
MarkdownBlocks parse(const QString &text);
// One table row split into trimmed cells: one leading and one trailing "|" dropped, then split at
// every "|" (there is no escape).
QStringList cells(QStringView line);

// The inline rendering of one block's text; cached unless it is over 32 KiB of UTF-8. Link and
// image destinations that are paths or relative are rewritten by rewriteTarget().
InlineText inlineText(const QString &text);

// "orvane-file:///" + Base64 of the target's UTF-8 when the target starts with "/", "./", "../"
// or "file:", or has no scheme (a drive letter is no scheme); any other target unchanged.
QString rewriteTarget(const QString &target);
// What a click on a link with `target` hands the owner: an "orvane-file:" target decoded back to
// the text that was written (strict Base64 and UTF-8), anything else as it stands.
QString openTarget(const QString &target);

} // namespace MarkdownParser
