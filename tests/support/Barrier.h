#pragma once
// Waits that show something did NOT happen. Instead of sleeping and hoping the work would have
// shown by then, a test waits until everything already under way has been handled, then asserts
// the state: a round trip over the command channel (the service answers it after every message
// sent before it, and the client handles its answer after every packet that came before), the
// relay's HTTP requests answered, the conversation worker idle, the drafts written and the event
// loop's queue worked off. Each wait ends as soon as its condition holds.

class FakeService;
class Relay;
class Store;

namespace barrier {

// Handles every event posted before the call, and what those post in turn, a few levels deep
// (queued calls, zero timers, deferred deletes).
void drain();

// The process's shared worker pool (QtConcurrent's) has finished all its work, and the event
// loop has handled what that work posted back. False when it does not finish within a minute.
[[nodiscard]] bool workersDone();

// One ordered round trip over the relay's command channel: true once the service has handled
// every message the relay sent before it and the relay every packet the service sent before the
// answer. False when the channel is not open or the round trip fails.
[[nodiscard]] bool roundTrip(Relay *relay);

// Every HTTP request of the relay has been answered, but for those the service holds on purpose
// (FakeService::HttpReply::held): the service has received each of them.
[[nodiscard]] bool httpAnswered(Relay *relay, const FakeService &service);

// The relay's work under way has ended: its HTTP requests answered and a round trip made when
// its channel is connected, the event loop drained; repeated until a round brings the service
// nothing new.
[[nodiscard]] bool settle(Relay *relay, const FakeService &service);

// The same for a store: also its merges of pushed payloads done and its drafts written.
[[nodiscard]] bool settle(Store *store, const FakeService &service);

} // namespace barrier
