// The open conversation and the threads kept in step around it: subscribing (with the "open"
// fallback for a Codex thread the computer has not loaded), merging the states the relay
// pushes, the snapshot cache's users, preloading likely next threads, older pages, and the
// projects and models a new thread is created with.
//
// Merging a payload and deriving the snapshot's items can take far longer than a frame for a
// long thread, so it runs on the conversation worker. The payloads of one thread form a queue:
// each is merged into the result of the one before it, and applied back here in arrival order
// after the same checks as on arrival.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/ConversationMerge.h"
#include "store/ConversationWorker.h"
#include "store/StoreKeys.h"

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

QJsonObject projectsFields(const QString &device, const QString &agent)
{
    return QJsonObject{{QStringLiteral("deviceId"), device}, {QStringLiteral("provider"), agent}};
}

QJsonObject deviceFields(const QString &device)
{
    return QJsonObject{{QStringLiteral("deviceId"), device}};
}

// Kept out of the coroutines: GCC 12 destroys class temporaries of ?: in a coroutine twice.
QString firstModel(const QList<QJsonObject> &models)
{
    if (models.isEmpty())
        return QString();
    return json::string(models.first(), QStringLiteral("id"));
}

bool anyAnswered(const Snapshot &snapshot)
{
    for (const ChatItem &item : snapshot.items)
        for (const ChatQuestion &question : item.questions)
            if (question.answered)
                return true;
    return false;
}
} // namespace

// ---- Subscription ------------------------------------------------------------------------

void Store::subscribe()
{
    doSubscribe();
}

QCoro::Task<> Store::doSubscribe()
{
    if (!m_deviceID || !isUnlocked(m_deviceID) || !m_threadID || !m_connected || !deviceOnline(*m_deviceID))
        co_return;
    const QPointer<Store> self(this);
    const QString device = *m_deviceID;
    const QString thread = *m_threadID;
    const QJsonObject fields = subscribeFields(device, thread);
    const auto stillOpen = [&] { return self && m_deviceID == device && m_threadID == thread; };
    QString failure;
    try {
        co_await m_relay->command(QStringLiteral("subscribe"), fields);
        co_return;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (!stillOpen())
        co_return;
    if (failure.contains(QLatin1String("no-client-found")) &&
        StoreKeys::agentOf(thread) != QLatin1String("claude") && writable()) {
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
        setNotice(failure);
}

// ---- Receiving state -----------------------------------------------------------------------

void Store::receiveConversation(const QJsonObject &payload)
{
    ConversationJob job;
    job.device = json::string(payload, QStringLiteral("deviceId"));
    job.thread = json::string(payload, QStringLiteral("threadId"));
    job.payload = payload;
    if (!conversationJobStillWanted(StoreKeys::conversationKey(job.device, job.thread), job))
        return;
    queueConversation(std::move(job));
}

void Store::queueConversation(ConversationJob job)
{
    if (!m_conversationWorker)
        m_conversationWorker = std::make_unique<ConversationWorker>();
    const QString key = StoreKeys::conversationKey(job.device, job.thread);
    m_conversationJobs[key].append(std::move(job));
    if (!m_conversationMerging.contains(key))
        startConversationJob(key);
}

bool Store::conversationJobStillWanted(const QString &key, const ConversationJob &job) const
{
    Q_UNUSED(key);
    if (job.replacing)
        return m_selection == job.selection && m_threadID == job.thread;
    if (!isUnlocked(job.device) || !deviceListed(job.device))
        return false;
    if (m_deviceID == job.device && m_threadID == job.thread)
        return true;
    const QList<Conversation> candidates = preloadCandidates(job.device, m_catalogs.value(job.device));
    return std::any_of(candidates.cbegin(), candidates.cend(),
                       [&](const Conversation &row) { return row.id == job.thread; });
}

void Store::startConversationJob(const QString &key)
{
    auto queue = m_conversationJobs.find(key);
    while (queue != m_conversationJobs.end() && !queue->isEmpty()) {
        if (!conversationJobStillWanted(key, queue->first())) {
            m_conversationWorker->release(queue->takeFirst().payload);
            continue;
        }
        const ConversationJob &job = queue->first();
        const bool open = m_deviceID == job.device && m_threadID == job.thread;
        std::optional<Snapshot> base;
        if (job.replacing)
            base = std::nullopt;
        else if (open)
            base = m_snapshot;
        else
            base = cachedSnapshot(key);
        const QUuid baseID = base ? base->changeID : QUuid();
        m_conversationMerging.insert(key);
        Store *store = this;
        m_conversationWorker->post(
            [store, key, baseID, payload = job.payload, replacing = job.replacing, base = std::move(base)] {
                std::optional<Snapshot> next;
                try {
                    next = replacing ? Snapshot(json::object(payload, QStringLiteral("state")))
                                     : ConversationMerge::apply(payload, base ? &*base : nullptr);
                } catch (...) {
                    // refused: reported back as no snapshot
                }
                QMetaObject::invokeMethod(
                    store,
                    [store, key, baseID, next = std::move(next)]() mutable {
                        store->landConversationJob(key, baseID, std::move(next));
                    },
                    Qt::QueuedConnection);
            });
        return;
    }
    m_conversationJobs.remove(key);
}

void Store::landConversationJob(const QString &key, const QUuid &base, std::optional<Snapshot> next)
{
    m_conversationMerging.remove(key);
    auto queue = m_conversationJobs.find(key);
    if (queue == m_conversationJobs.end() || queue->isEmpty()) {
        m_conversationWorker->release(std::move(next));
        return;
    }
    ConversationJob job = queue->takeFirst();
    const bool open = m_deviceID == job.device && m_threadID == job.thread;
    if (!conversationJobStillWanted(key, job)) {
        m_conversationWorker->release(std::move(next));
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
        m_conversationWorker->release(std::move(next));
        queue->prepend(std::move(job));
        startConversationJob(key);
        return;
    } else if (!next) {
        if (open && !m_conversationResyncing.contains(key)) {
            m_conversationResyncing.insert(key);
            resync(key, job.device, job.thread);
        }
    } else if (job.replacing) {
        std::optional<Snapshot> previous = m_snapshot;
        setSnapshot(next);
        m_conversationWorker->release(std::move(previous));
        m_conversationWorker->release(std::move(next));
    } else {
        applyConversation(key, job, *next);
        m_conversationWorker->release(std::move(next));
    }
    m_conversationWorker->release(std::move(job.payload));
    if (!m_conversationMerging.contains(key))
        startConversationJob(key);
}

void Store::applyConversation(const QString &key, const ConversationJob &job, const Snapshot &next)
{
    // The replaced snapshot and whatever the cache evicts are freed on the worker, not here:
    // the copy of the cache keeps them alive until the worker drops it.
    QHash<QString, Snapshot> before = m_cached;
    rememberSnapshot(key, next);
    m_conversationWorker->release(std::move(before));
    if (!(m_deviceID == job.device && m_threadID == job.thread))
        return;
    std::optional<Snapshot> replaced = m_snapshot;
    setSnapshot(next);
    m_conversationWorker->release(std::move(replaced));

    const bool live = !json::flag(next.raw, QStringLiteral("cached"));
    if (live && (m_notice.contains(QStringLiteral("设备连接已断开")) ||
                 m_notice.startsWith(QStringLiteral("桌面响应超时")) ||
                 m_notice.startsWith(QStringLiteral("已恢复，但桌面暂未打开"))))
        setNotice(QStringLiteral("连接已恢复，已同步最新会话；此前未确认的操作不会自动重发"));
    if (m_notice == QStringLiteral("回复已提交，等待桌面确认") && anyAnswered(next))
        setNotice(QStringLiteral("回复已由桌面确认"));
    const QString model = json::string(next.raw, QStringLiteral("model"));
    if (!model.isEmpty())
        setModelID(model);
    const QString effort = json::string(next.raw, QStringLiteral("effort"));
    if (!effort.isEmpty())
        setEffort(effort);
}

QCoro::Task<> Store::resync(QString key, QString device, QString thread)
{
    const QPointer<Store> self(this);
    try {
        if (m_deviceID == device && m_threadID == thread)
            co_await doSubscribe();
    } catch (...) {
        // subscribe reports its own failures
    }
    if (self)
        m_conversationResyncing.remove(key);
}

// ---- Older pages -----------------------------------------------------------------------------

void Store::loadOlderConversation()
{
    doLoadOlderConversation();
}

QCoro::Task<> Store::doLoadOlderConversation()
{
    const QJsonObject sync = conversationSync();
    if (!m_deviceID || !m_threadID || !json::flag(sync, QStringLiteral("hasMore")) ||
        m_conversationPageLoading)
        co_return;
    const QPointer<Store> self(this);
    const QString device = *m_deviceID;
    const QString thread = *m_threadID;
    const QString revision = json::string(sync, QStringLiteral("revision"));
    const QString cursor = json::string(sync, QStringLiteral("cursor"));
    const QUuid token = QUuid::createUuid();
    m_conversationPageOperation = token;
    setConversationPageLoading(true);
    try {
        const QJsonObject reply =
            co_await m_relay->command(QStringLiteral("conversationPage"), pageFields(device, thread, cursor));
        if (!self)
            co_return;
        if (m_conversationPageOperation == token) {
            // A payload of this thread still on its way counts as a change of revision too:
            // the page was cut at the revision the transcript showed when it was asked for.
            const QString key = StoreKeys::conversationKey(device, thread);
            const bool moved = json::string(conversationSync(), QStringLiteral("revision")) != revision ||
                               !m_conversationJobs.value(key).isEmpty();
            if (moved) {
                co_await doSubscribe();
                if (!self)
                    co_return;
                if (m_conversationPageOperation == token)
                    setNotice(QStringLiteral("会话刚有更新，已同步最新内容，请再次加载更早消息"));
            } else {
                receiveConversation(pagePayload(device, thread, reply));
            }
        }
    } catch (...) {
        if (!self)
            co_return;
        if (m_conversationPageOperation == token)
            setNotice(describe(std::current_exception()));
    }
    if (m_conversationPageOperation == token) {
        m_conversationPageOperation.reset();
        setConversationPageLoading(false);
    }
}

// ---- Preloading ------------------------------------------------------------------------------

QList<Conversation> Store::preloadCandidates(const QString &device, const QList<Conversation> &rows) const
{
    if (!m_connected || !isUnlocked(device) || !deviceOnline(device))
        return {};
    QList<Conversation> candidates;
    if (m_activity) {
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
    if (m_deviceID != device)
        return {};
    for (const Conversation &row : rows) {
        if (StoreKeys::agentOf(row.id) != m_provider)
            continue;
        candidates.append(row);
        if (candidates.size() == preloadedThreadsPerAgent)
            break;
    }
    return candidates;
}

void Store::enqueuePreloads(const QString &device, const QList<Conversation> &rows)
{
    for (const Conversation &row : preloadCandidates(device, rows)) {
        const QString key = StoreKeys::conversationKey(device, row.id);
        const bool queued =
            std::any_of(m_preloadQueue.cbegin(), m_preloadQueue.cend(),
                        [&](const PreloadEntry &e) { return e.device == device && e.thread == row.id; });
        if (m_cached.contains(key) || m_preloadPending.contains(key) || queued)
            continue;
        m_preloadQueue.append(PreloadEntry{device, row.id, m_preloadGeneration});
    }
    pumpPreloads();
}

bool Store::preloadWanted(const PreloadEntry &entry) const
{
    if (entry.generation != m_preloadGeneration)
        return false;
    const QList<Conversation> candidates = preloadCandidates(entry.device, m_catalogs.value(entry.device));
    return std::any_of(candidates.cbegin(), candidates.cend(),
                       [&](const Conversation &row) { return row.id == entry.thread; });
}

void Store::pumpPreloads()
{
    if (m_preloadRunning >= maximumPreloads)
        return;
    while (!m_preloadQueue.isEmpty()) {
        const PreloadEntry entry = m_preloadQueue.takeFirst();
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

QCoro::Task<> Store::runPreload(PreloadEntry entry)
{
    const QPointer<Store> self(this);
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

// ---- Projects and models ---------------------------------------------------------------------

QCoro::Task<> Store::loadMetadata()
{
    const auto selected = device();
    if (!isUnlocked(m_deviceID) || !m_deviceID || !m_connected || !selected || !selected->online)
        co_return;
    const QPointer<Store> self(this);
    const QString deviceId = *m_deviceID;
    const QString agent = m_provider;
    const QUuid token = QUuid::createUuid();
    const QUuid session = m_session;
    m_metadataGeneration = token;
    QJsonObject projectsReply;
    QJsonObject modelsReply;
    try {
        projectsReply =
            co_await m_relay->command(QStringLiteral("projects"), projectsFields(deviceId, agent));
        if (!self)
            co_return;
        if (agent == QLatin1String("codex"))
            modelsReply = co_await m_relay->command(QStringLiteral("models"), deviceFields(deviceId));
    } catch (...) {
        // A session that ended meanwhile has said why; its requests' failures say nothing more.
        if (self && m_session == session)
            setNotice(QStringLiteral("项目或模型加载失败：") + describe(std::current_exception()));
        co_return;
    }
    if (!self || m_deviceID != deviceId || m_provider != agent || m_metadataGeneration != token)
        co_return;
    const QList<QJsonObject> projects = json::rows(projectsReply, QStringLiteral("projects"));
    const QList<QJsonObject> models = json::rows(modelsReply, QStringLiteral("models"));
    setMetadata(projects, models, m_metadataReady);
    const bool modelOffered = std::any_of(models.cbegin(), models.cend(), [this](const QJsonObject &row) {
        return json::string(row, QStringLiteral("id")) == m_modelID;
    });
    if (!modelOffered)
        selectModel(firstModel(models));
    const bool projectKept = m_projectID == QLatin1String("current") ||
                             m_projectID.startsWith(QLatin1String("path:")) ||
                             std::any_of(projects.cbegin(), projects.cend(), [this](const QJsonObject &row) {
                                 return json::string(row, QStringLiteral("id")) == m_projectID;
                             });
    if (!projectKept)
        setProjectID(QString());
    setMetadata(projects, models, true);
}
