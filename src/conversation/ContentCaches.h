#pragma once
// Ties the process-wide caches of message content (parsed markdown, decoded message images) to
// the stores whose content they hold: whenever a followed store reports that access to content
// ended (the session closed or expired, a computer locked), every cache is emptied at once, so no
// message content outlives the access to it.

class Store;

class ContentCaches
{
public:
    // Empties the caches on every Store::contentAccessEnded of `store`, for as long as it lives.
    static void follow(Store *store);
    // Empties every content cache now.
    static void clear();
};
