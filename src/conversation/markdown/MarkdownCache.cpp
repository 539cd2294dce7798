/*
 * Holds two caches shared by the whole process, one for parsed blocks and one for inline results,
 * each with its own limits.
 */
#include "conversation/markdown/MarkdownCache.h"

namespace {
constexpr qsizetype blockCount = 256;
constexpr qsizetype blockCost = 4 * 1024 * 1024;
constexpr qsizetype inlineCount = 1024;
constexpr qsizetype inlineCost = 8 * 1024 * 1024;
} // namespace

CostLimitedCache<QString, MarkdownBlocks> &MarkdownCache::blockCache()
{
    // Built on the first call, so no start-up order matters.
    static CostLimitedCache<QString, MarkdownBlocks> cache(blockCount, blockCost);
    return cache;
}

CostLimitedCache<QString, InlineText> &MarkdownCache::inlineCache()
{
    static CostLimitedCache<QString, InlineText> cache(inlineCount, inlineCost);
    return cache;
}

void MarkdownCache::clearCaches()
{
    blockCache().clear();
    inlineCache().clear();
}
