#pragma once
// One background thread for the heavy part of keeping conversations in step: merging a
// payload into the thread's snapshot and deriving items, blocks and cost, and tearing down
// snapshots that are no longer shown. Work of one priority runs strictly in the order it was
// posted; waiting work of a higher priority runs before it (the open thread's merges do not wait
// behind other threads' preloads or the freeing of old snapshots). The destructor waits for
// posted work, so work that reports back to its owner must be posted by an owner that outlives
// this object's destruction.

#include <QThreadPool>
#include <functional>

class ConversationWorker
{
public:
    ConversationWorker();
    ~ConversationWorker();

    // Work the reader is waiting for: a payload of the open thread.
    static constexpr int urgent = 1;

    void post(std::function<void()> work, int priority = 0);

    // Drops `value` on the worker thread: a snapshot of many megabytes takes longer than a
    // frame to free.
    template <typename T> void release(T value)
    {
        post([held = std::move(value)]() mutable { T dropped(std::move(held)); });
    }

private:
    QThreadPool m_pool;
};
