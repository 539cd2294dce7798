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
constexpr int subscribePageSize = 40;
constexpr int maximumPreloads = 2;
constexpr int preloadedThreadsPerAgent = 3;

// Built outside the coroutines: brace-initialised lists inside a coroutine body trip GCC 12.
QJsonObject subscribeFields(const QString &device, const QString &thread)
{
    return QJsonObject{{QStringLiteral("deviceId"), device},
                       {QStringLiteral("threadId"), thread},
                       {QStringLiteral("syncVersion"), 1},
                       {QStringLiteral("pageSize"), subscribePageSize}};
}

QJsonObject threadFields(const QString &device, const QString &thread)
{
    return QJsonObject{{QStringLiteral("deviceId"), device}, {QStringLiteral("threadId"), thread}};
}

QJsonObject pageFields(const QString &device, const QString &thread, const QString &cursor)
{
    return QJsonObject{{QStringLiteral("deviceId"), device},
                       {QStringLiteral("threadId"), thread},
                       {QStringLiteral("cursor"), cursor}};
}

QJsonObject pagePayload(const QString &device, const QString &thread, const QJsonObject &reply)
{
    // A missing "state" stays missing, so the merge refuses the page as invalid data.
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("state")},
                       {QStringLiteral("deviceId"), device},
                       {QStringLiteral("threadId"), thread},
                       {QStringLiteral("state"), reply.value(QStringLiteral("state"))},
                       {QStringLiteral("sync"), reply.value(QStringLiteral("sync"))}};
}
} // namespace

ConversationSync::ConversationSync(Host &host, Relay *relay) : m_host(host), m_relay(relay) {}

ConversationSync::~ConversationSync() = default;

bool ConversationSync::isOpen(const ConversationSelection &selection, const QString &device,
                              const QString &thread) const
{
    return selection.device == device && selection.thread == thread;
}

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
    if (!m_host.conversationSelection().thread || !m_snapshot)
        return {};
    return json::object(m_snapshot->raw, QStringLiteral("_sync"));
}

QCoro::Task<> ConversationSync::subscribe()
{
    const ConversationSelection selection = m_host.conversationSelection();
    if (!selection.device || !m_host.deviceUnlocked(*selection.device) || !selection.thread ||
        !selection.connected || !m_host.deviceOnline(*selection.device))
        co_return;
    const QPointer<ConversationSync> self(this);
    const QString device = *selection.device;
    const QString thread = *selection.thread;
    const QJsonObject fields = subscribeFields(device, thread);
    const auto stillOpen = [&] { return self && isOpen(m_host.conversationSelection(), device, thread); };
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
                                   const QUuid &selection)
{
    Job job;
    job.device = device;
    job.thread = thread;
    job.payload = QJsonObject{{QStringLiteral("state"), state}};
    job.replacing = true;
    job.selection = selection;
    queue(std::move(job));
}

// ---- Merge queue ------------------------------------------------------------------------------

void ConversationSync::queue(Job job)
{
    if (!m_worker)
        m_worker = std::make_unique<ConversationWorker>();
    const QString key = StoreKeys::conversationKey(job.device, job.thread);
    m_jobs[key].append(std::move(job));
    if (!m_merging.contains(key))
        startJob(key);
}

bool ConversationSync::jobWanted(const Job &job) const
{
    const ConversationSelection selection = m_host.conversationSelection();
    if (job.replacing)
        return selection.token == job.selection && selection.thread == job.thread;
    if (!m_host.deviceUnlocked(job.device) || !m_host.deviceListed(job.device))
        return false;
    if (isOpen(selection, job.device, job.thread))
        return true;
    const QList<Conversation> candidates = preloadCandidates(job.device, m_host.catalogOf(job.device));
    return std::any_of(candidates.cbegin(), candidates.cend(),
                       [&](const Conversation &row) { return row.id == job.thread; });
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
        const bool open = isOpen(m_host.conversationSelection(), job.device, job.thread);
        std::optional<Snapshot> base;
        if (job.replacing)
            base = std::nullopt;
        else if (open)
            base = m_snapshot;
        else
            base = cachedSnapshot(key);
        const QUuid baseID = base ? base->changeID : QUuid();
        m_merging.insert(key);
        ConversationSync *sync = this;
        m_worker->post(
            [sync, key, baseID, payload = job.payload, replacing = job.replacing, base = std::move(base)] {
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
    const bool open = isOpen(m_host.conversationSelection(), job.device, job.thread);
    if (!jobWanted(job)) {
        m_worker->release(std::move(next));
    } else if (!job.replacing &&
               json::string(job.payload, QStringLiteral("type")) == QLatin1String("stateDelta") && [&] {
                   const auto cachedEntry = m_cached.constFind(key);
                   const Snapshot *now = open
                                             ? (m_snapshot ? &*m_snapshot : nullptr)
                                             : (cachedEntry != m_cached.constEnd() ? &*cachedEntry : nullptr);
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
    } else if (job.replacing) {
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
    QHash<QString, Snapshot> before = m_cached;
    rememberSnapshot(key, next);
    m_worker->release(std::move(before));
    if (!isOpen(m_host.conversationSelection(), job.device, job.thread))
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
        if (isOpen(m_host.conversationSelection(), device, thread))
            co_await subscribe();
    } catch (...) {
        // subscribe reports its own failures
    }
    if (self)
        m_resyncing.remove(key);
}

// ---- Older pages ------------------------------------------------------------------------------

void ConversationSync::loadOlder()
{
    doLoadOlder();
}

void ConversationSync::endPageLoad()
{
    setPageLoading(false);
    m_pageOperation.reset();
}

void ConversationSync::setPageLoading(bool loading)
{
    if (m_pageLoading == loading)
        return;
    m_pageLoading = loading;
    Q_EMIT pageLoadingChanged();
}

QCoro::Task<> ConversationSync::doLoadOlder()
{
    const QJsonObject sync = this->sync();
    const ConversationSelection selection = m_host.conversationSelection();
    if (!selection.device || !selection.thread || !json::flag(sync, QStringLiteral("hasMore")) ||
        m_pageLoading)
        co_return;
    const QPointer<ConversationSync> self(this);
    const QString device = *selection.device;
    const QString thread = *selection.thread;
    const QString revision = json::string(sync, QStringLiteral("revision"));
    const QString cursor = json::string(sync, QStringLiteral("cursor"));
    const QUuid token = QUuid::createUuid();
    m_pageOperation = token;
    setPageLoading(true);
    try {
        const QJsonObject reply =
            co_await m_relay->command(QStringLiteral("conversationPage"), pageFields(device, thread, cursor));
        if (!self)
            co_return;
        if (m_pageOperation == token) {
            // A payload of this thread still on its way counts as a change of revision too:
            // the page was cut at the revision the transcript showed when it was asked for.
            const QString key = StoreKeys::conversationKey(device, thread);
            const bool moved = json::string(this->sync(), QStringLiteral("revision")) != revision ||
                               !m_jobs.value(key).isEmpty();
            if (moved) {
                co_await subscribe();
                if (!self)
                    co_return;
                if (m_pageOperation == token)
                    m_host.conversationNotice(
                        QStringLiteral("会话刚有更新，已同步最新内容，请再次加载更早消息"));
            } else {
                receive(pagePayload(device, thread, reply));
            }
        }
    } catch (...) {
        if (!self)
            co_return;
        if (m_pageOperation == token)
            m_host.conversationNotice(describe(std::current_exception()));
    }
    if (m_pageOperation == token) {
        m_pageOperation.reset();
        setPageLoading(false);
    }
}

// ---- Snapshot cache --------------------------------------------------------------------------

std::optional<Snapshot> ConversationSync::cachedSnapshot(const QString &key)
{
    const auto found = m_cached.constFind(key);
    if (found == m_cached.constEnd())
        return std::nullopt;
    m_lru.touch(key);
    return *found;
}

void ConversationSync::rememberSnapshot(const QString &key, const Snapshot &snapshot)
{
    m_cached.insert(key, snapshot);
    const QList<QString> keys = m_cached.keys();
    m_lru.retain(QSet<QString>(keys.begin(), keys.end()));
    for (const QString &evicted : m_lru.insert(key, snapshot.memoryCost))
        m_cached.remove(evicted);
    Q_EMIT cachedChanged();
}

void ConversationSync::forget(const QString &key)
{
    if (m_cached.remove(key) > 0)
        Q_EMIT cachedChanged();
}

void ConversationSync::forgetDevice(const QString &device)
{
    if (m_cached.removeIf([&](const auto &entry) { return StoreKeys::belongsTo(entry.key(), device); }) > 0)
        Q_EMIT cachedChanged();
}

void ConversationSync::forgetDevicesExcept(const QSet<QString> &devices)
{
    const qsizetype dropped = m_cached.removeIf(
        [&](const auto &entry) { return !devices.contains(StoreKeys::devicePart(entry.key())); });
    if (dropped > 0)
        Q_EMIT cachedChanged();
}

void ConversationSync::forgetAll()
{
    m_cached.clear();
    Q_EMIT cachedChanged();
}

bool ConversationSync::holdsDevice(const QString &device) const
{
    return std::any_of(m_cached.keyBegin(), m_cached.keyEnd(),
                       [&](const QString &key) { return StoreKeys::belongsTo(key, device); });
}

// ---- Preloading ------------------------------------------------------------------------------

QList<Conversation> ConversationSync::preloadCandidates(const QString &device,
                                                        const QList<Conversation> &rows) const
{
    const ConversationSelection selection = m_host.conversationSelection();
    if (!selection.connected || !m_host.deviceUnlocked(device) || !m_host.deviceOnline(device))
        return {};
    QList<Conversation> candidates;
    if (selection.activity) {
        for (const Conversation &row : rows) {
            const auto cachedEntry = m_cached.constFind(StoreKeys::conversationKey(device, row.id));
            const bool cachedActive =
                cachedEntry != m_cached.constEnd() &&
                json::string(cachedEntry->raw, QStringLiteral("status")) == QLatin1String("active");
            if (row.status == QLatin1String("active") || cachedActive)
                candidates.append(row);
        }
        return candidates;
    }
    if (selection.device != device)
        return {};
    for (const Conversation &row : rows) {
        if (row.agent() != selection.provider)
            continue;
        candidates.append(row);
        if (candidates.size() == preloadedThreadsPerAgent)
            break;
    }
    return candidates;
}

void ConversationSync::enqueuePreloads(const QString &device, const QList<Conversation> &rows)
{
    for (const Conversation &row : preloadCandidates(device, rows)) {
        const QString key = StoreKeys::conversationKey(device, row.id);
        const bool queued =
            std::any_of(m_preloadQueue.cbegin(), m_preloadQueue.cend(),
                        [&](const Preload &e) { return e.device == device && e.thread == row.id; });
        if (m_cached.contains(key) || m_preloadPending.contains(key) || queued)
            continue;
        m_preloadQueue.append(Preload{device, row.id, m_preloadGeneration});
    }
    pumpPreloads();
}

void ConversationSync::clearPreloads()
{
    m_preloadGeneration = QUuid::createUuid();
    m_preloadQueue.clear();
}

void ConversationSync::dropPreloadsOf(const QString &device)
{
    m_preloadQueue.removeIf([&](const Preload &entry) { return entry.device == device; });
}

bool ConversationSync::preloadWanted(const Preload &entry) const
{
    if (entry.generation != m_preloadGeneration)
        return false;
    const QList<Conversation> candidates = preloadCandidates(entry.device, m_host.catalogOf(entry.device));
    return std::any_of(candidates.cbegin(), candidates.cend(),
                       [&](const Conversation &row) { return row.id == entry.thread; });
}

void ConversationSync::pumpPreloads()
{
    if (m_preloadRunning >= maximumPreloads)
        return;
    while (!m_preloadQueue.isEmpty()) {
        const Preload entry = m_preloadQueue.takeFirst();
        const QString key = StoreKeys::conversationKey(entry.device, entry.thread);
        if (!preloadWanted(entry) || m_cached.contains(key) || m_preloadPending.contains(key))
            continue;
        m_preloadRunning += 1;
        m_preloadPending.insert(key);
        runPreload(entry);
        if (m_preloadRunning >= maximumPreloads)
            return;
    }
}

QCoro::Task<> ConversationSync::runPreload(Preload entry)
{
    const QPointer<ConversationSync> self(this);
    const QString key = StoreKeys::conversationKey(entry.device, entry.thread);
    if (preloadWanted(entry)) {
        try {
            co_await m_relay->command(QStringLiteral("subscribe"),
                                      subscribeFields(entry.device, entry.thread));
        } catch (...) {
            // a preload that fails waits for the next thread list
        }
    }
    if (!self)
        co_return;
    m_preloadRunning -= 1;
    m_preloadPending.remove(key);
    pumpPreloads();
}
