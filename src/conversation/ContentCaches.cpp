#include "conversation/ContentCaches.h"

#include "conversation/markdown/MarkdownCache.h"
#include "conversation/transcript/MessageImageCache.h"
#include "store/Store.h"

void ContentCaches::follow(Store *store)
{
    // Direct: the caches are empty before the store's next statement runs.
    QObject::connect(store, &Store::contentAccessEnded, store, &ContentCaches::clear, Qt::DirectConnection);
}

void ContentCaches::clear()
{
    MarkdownCache::clearCaches();
    MessageImageCache::shared().clear();
}
