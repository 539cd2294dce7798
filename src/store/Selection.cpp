/*
 * Derives both keys afresh from the current fields, so they follow each change.
 */
#include "store/Selection.h"

#include "store/StoreKeys.h"

QString Selection::draftKey() const
{
    return StoreKeys::draftKey(device, agent, thread, creating);
}

QString Selection::conversationKey() const
{
    return StoreKeys::conversationKey(device, thread);
}
