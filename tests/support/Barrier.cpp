#include "Barrier.h"

#include "FakeService.h"
#include "TaskProbe.h"
#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <functional>

namespace {

// Levels of work posting further work that one drain follows; deeper chains wait on an event.
constexpr int drainPasses = 3;
// Rounds of settle before it gives up on work that keeps sending.
constexpr int settleRounds = 20;

qsizetype received(const FakeService &service)
{
    return service.messages().size() + service.requests().size() + service.handshakes().size();
}

bool settleWith(Relay *relay, const FakeService &service, const std::function<bool()> &local)
{
    for (int round = 0; round < settleRounds; ++round) {
        const qsizetype before = received(service);
        barrier::drain();
        if (!local() || !barrier::httpAnswered(relay, service))
            return false;
        if (relay->isConnected() && !barrier::roundTrip(relay))
            return false;
        barrier::drain();
        if (received(service) == before)
            return true;
    }
    return false;
}

} // namespace

namespace barrier {

void drain()
{
    for (int pass = 0; pass < drainPasses; ++pass) {
        // A queued call posted now runs after everything posted before it.
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        while (!reached)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool workersDone()
{
    // Waits a millisecond at a time, so work that needs this thread's event loop can finish.
    const bool done = QTest::qWaitFor([] { return QThreadPool::globalInstance()->waitForDone(1); });
    drain();
    return done;
}

bool roundTrip(Relay *relay)
{
    // The answer comes at once, but a test that scales the timers down must not see the round
    // trip time out (a time-out pings and may drop the channel): it waits at the real limit.
    const double timers = durations::scale();
    const double limits = double(durations::scaledLimit(std::chrono::hours(1)).count()) / 3'600'000.0;
    durations::setScale(1.0, limits);
    auto trip = probe(relay->command(FakeService::barrierAction, {}));
    durations::setScale(timers, limits);
    return QTest::qWaitFor([&trip] { return trip->done; }) && trip->value.has_value();
}

bool httpAnswered(Relay *relay, const FakeService &service)
{
    return QTest::qWaitFor([relay, &service] {
        const auto replies = relay->findChildren<QNetworkReply *>();
        const auto open = std::count_if(replies.cbegin(), replies.cend(),
                                        [](const QNetworkReply *reply) { return !reply->isFinished(); });
        return open <= service.heldCount();
    });
}

bool settle(Relay *relay, const FakeService &service)
{
    return settleWith(relay, service, [] { return true; });
}

bool settle(Store *store, const FakeService &service)
{
    return settleWith(store->relay(), service, [store] {
        if (!QTest::qWaitFor([store] { return !store->conversationMerging(); }))
            return false;
        store->draftRepository().flush();
        return true;
    });
}

} // namespace barrier
