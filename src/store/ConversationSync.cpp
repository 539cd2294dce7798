// Merging a payload and deriving the snapshot's items can take far longer than a frame for a
// long thread, so it runs on the conversation worker. The payloads of one thread form a queue:
// each is merged into the result of the one before it, and applied back here in arrival order
// after the same checks as on arrival.

#include "store/ConversationSync.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/ConversationMerge.h"
#include "store/ConversationWorker.h"
#include "store/StoreKeys.h"

#include <QPointer>
#include <algorithm>

namespace {

QJsonObject threadFields(const QString &device, const QString &thread)
{
    return QJsonObject{{QStringLiteral("deviceId"), device}, {QStringLiteral("threadId"), thread}};
}
} // namespace

ConversationSync::ConversationSync(Host &host, const ConversationInputs &inputs, Relay *relay)
    : m_host(host), m_inputs(inputs), m_relay(relay)
{
    m_preloads = std::make_unique<ConversationPreloads>(m_inputs, m_cache, relay);
    m_pages = std::make_unique<OlderPages>(
        *this, relay, [this](const QString &notice) { m_host.conversationNotice(notice); });
}

ConversationSync::~ConversationSync() = default;

// ---- The open conversation ------------------------------------------------------------------

void ConversationSync::setSnapshot(const std::optional<Snapshot> &snapshot)
{
    if (!m_snapshot && !snapshot)
        return;
    m_snapshot = snapshot;
    Q_EMIT snapshotChanged();
}

QJsonObject ConversationSync::sync() const
{
    if (!m_inputs.selection.thread || !m_snapshot)
        return {};
    return json::object(m_snapshot->raw, QStringLiteral("_sync"));
}

QCoro::Task<> ConversationSync::subscribe()
{
    const Selection selection = m_inputs.selection;
    if (!selection.device || !m_inputs.access.unlocked(*selection.device) || !selection.thread ||
        !m_inputs.connected || !m_inputs.online(*selection.device))
        co_return;
    const QPointer<ConversationSync> self(this);
    const QString device = *selection.device;
    const QString thread = *selection.thread;
    const QJsonObject fields = subscribeFields(device, thread);
    const auto stillOpen = [&] { return self && m_inputs.selection.opens(device, thread); };
    QString failure;
    try {
        co_await m_relay->command(QStringLiteral("subscribe"), fields);
        co_return;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (!stillOpen())
        co_return;
    if (failure.contains(QLatin1String("no-client-found")) && agentOfThread(thread) != Agent::Claude &&
        m_host.selectionWritable()) {
        try {
            co_await m_relay->command(QStringLiteral("open"), threadFields(device, thread));
            if (!self)
                co_return;
            co_await m_relay->command(QStringLiteral("subscribe"), fields);
            co_return;
        } catch (...) {
            failure = describe(std::current_exception());
        }
    }
    if (stillOpen())
        m_host.conversationNotice(failure);
}

QCoro::Task<> ConversationSync::follow(QString device, QString thread)
{
    co_await m_relay->command(QStringLiteral("subscribe"), subscribeFields(device, thread));
}

// ---- Payloads ---------------------------------------------------------------------------------

void ConversationSync::receive(const QJsonObject &payload)
{
    Job job;
    job.device = json::string(payload, QStringLiteral("deviceId"));
    job.thread = json::string(payload, QStringLiteral("threadId"));
    job.payload = payload;
    if (!jobWanted(job))
        return;
    queue(std::move(job));
}

void ConversationSync::replaceOpen(const QString &device, const QString &thread, const QJsonObject &state,
                                   const Selection &sent)
{
    Job job;
    job.device = device;
    job.thread = thread;
    job.payload = QJsonObject{{QStringLiteral("state"), state}};
    job.sent = sent;
    queue(std::move(job));
}

bool ConversationSync::merging(const QString &device, const QString &thread) const
{
    return !m_jobs.value(StoreKeys::conversationKey(device, thread)).isEmpty();
}

bool ConversationSync::merging() const
{
    return !m_merging.isEmpty() || std::any_of(m_jobs.cbegin(), m_jobs.cend(),
                                               [](const QList<Job> &jobs) { return !jobs.isEmpty(); });
}

void ConversationSync::queue(Job job)
{
    if (!m_worker)
        m_worker = std::make_unique<ConversationWorker>();
    const QString key = StoreKeys::conversationKey(job.device, job.thread);
    m_jobs[key].append(std::move(job));
    if (!m_merging.contains(key))
        startJob(key);
}

// Read from the inputs, never from the host: a payload is decided on (as it arrives, as its
// merge starts and as it lands) without a call into the store.
bool ConversationSync::jobWanted(const Job &job) const
{
    const Selection &selection = m_inputs.selection;
    if (job.sent)
        return selection.sameAs(*job.sent) && selection.thread == job.thread;
    // Only a listed device is unlocked.
    if (!m_inputs.access.unlocked(job.device))
        return false;
    return selection.opens(job.device, job.thread) || m_preloads->wants(job.device, job.thread);
}

void ConversationSync::startJob(const QString &key)
{
    auto waiting = m_jobs.find(key);
    while (waiting != m_jobs.end() && !waiting->isEmpty()) {
        if (!jobWanted(waiting->first())) {
            m_worker->release(waiting->takeFirst().payload);
            continue;
        }
        const Job &job = waiting->first();
        // The open thread's payloads go ahead of other threads' preloads and old snapshots
        // waiting to be freed on the worker.
        const bool open = m_inputs.selection.opens(job.device, job.thread);
        std::optional<Snapshot> base;
        if (job.sent)
            base = std::nullopt;
        else if (open)
            base = m_snapshot;
        else
            base = m_cache.take(key);
        const QUuid baseID = base ? base->changeID : QUuid();
        m_merging.insert(key);
        ConversationSync *sync = this;
        m_worker->post(
            [sync, key, baseID, payload = job.payload, replacing = job.sent.has_value(),
             base = std::move(base)] {
                std::optional<Snapshot> next;
                try {
                    next = replacing ? Snapshot(json::object(payload, QStringLiteral("state")))
                                     : ConversationMerge::apply(payload, base ? &*base : nullptr);
                } catch (...) {
                    // refused: reported back as no snapshot
                }
                QMetaObject::invokeMethod(
                    sync,
                    [sync, key, baseID, next = std::move(next)]() mutable {
                        sync->landJob(key, baseID, std::move(next));
                    },
                    Qt::QueuedConnection);
            },
            open ? ConversationWorker::urgent : 0);
        return;
    }
    m_jobs.remove(key);
}

void ConversationSync::landJob(const QString &key, const QUuid &base, std::optional<Snapshot> next)
{
    m_merging.remove(key);
    auto waiting = m_jobs.find(key);
    if (waiting == m_jobs.end() || waiting->isEmpty()) {
        m_worker->release(std::move(next));
        return;
    }
    Job job = waiting->takeFirst();
    const bool open = m_inputs.selection.opens(job.device, job.thread);
    if (!jobWanted(job)) {
        m_worker->release(std::move(next));
    } else if (!job.sent &&
               json::string(job.payload, QStringLiteral("type")) == QLatin1String("stateDelta") && [&] {
                   const Snapshot *now = open ? (m_snapshot ? &*m_snapshot : nullptr) : m_cache.peek(key);
                   return (now ? now->changeID : QUuid()) != base;
               }()) {
        // The snapshot the delta was merged into has been replaced meanwhile (a full state
        // from elsewhere, the thread reopened): merge it again into what is there now.
        m_worker->release(std::move(next));
        waiting->prepend(std::move(job));
        startJob(key);
        return;
    } else if (!next) {
        if (open && !m_resyncing.contains(key)) {
            m_resyncing.insert(key);
            resync(key, job.device, job.thread);
        }
    } else if (job.sent) {
        std::optional<Snapshot> previous = m_snapshot;
        setSnapshot(next);
        m_worker->release(std::move(previous));
        m_worker->release(std::move(next));
    } else {
        apply(key, job, *next);
        m_worker->release(std::move(next));
    }
    m_worker->release(std::move(job.payload));
    if (!m_merging.contains(key))
        startJob(key);
}

void ConversationSync::apply(const QString &key, const Job &job, const Snapshot &next)
{
    // The replaced snapshot and whatever the cache evicts are freed on the worker, not here:
    // the copy of the cache keeps them alive until the worker drops it.
    QHash<QString, Snapshot> before = m_cache.entries();
    m_cache.remember(key, next);
    m_worker->release(std::move(before));
    if (!m_inputs.selection.opens(job.device, job.thread))
        return;
    std::optional<Snapshot> replaced = m_snapshot;
    setSnapshot(next);
    m_worker->release(std::move(replaced));
    m_host.openStateArrived(next);
}

QCoro::Task<> ConversationSync::resync(QString key, QString device, QString thread)
{
    const QPointer<ConversationSync> self(this);
    try {
        if (m_inputs.selection.opens(device, thread))
            co_await subscribe();
    } catch (...) {
        // subscribe reports its own failures
    }
    if (self)
        m_resyncing.remove(key);
}
