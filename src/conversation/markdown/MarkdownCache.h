#pragma once
// The two process-wide caches of parsed markdown, keyed by the exact source text: block lists
// (256 entries, 4 MiB of cost) and inline runs (1024 entries, 8 MiB). MarkdownParser fills them;
// clearCaches() empties both whole when a session ends, expires or a computer is locked (on the
// store's signal, through ContentCaches), so that no message text outlives the access to it.
// Safe from any thread.

#include "conversation/CostLimitedCache.h"
#include "conversation/markdown/InlineText.h"
#include "conversation/markdown/MarkdownBlock.h"

#include <QString>

namespace MarkdownCache {

CostLimitedCache<QString, MarkdownBlocks> &blockCache();
CostLimitedCache<QString, InlineText> &inlineCache();

// Empties the block cache, then the inline cache.
void clearCaches();

} // namespace MarkdownCache
