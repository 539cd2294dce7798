#pragma once
// Runs a blocking job on the global thread pool and hands its result to a callback on the
// context object's thread, always in a later event-loop turn (never inside the call, even when
// the job is quick), and never once the context is gone. The previews read files this way.

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent>
#include <type_traits>

template <typename Work, typename Done> void runOnWorker(QObject *context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work>;
    // The watcher belongs to the context: deleting the context drops the pending result.
    auto *watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        // Moved out, not copied: a result may be megabytes.
        done(watcher->future().takeResult());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}
