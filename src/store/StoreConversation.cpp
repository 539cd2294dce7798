// The open conversation: subscribing to the selected thread (with the "open" fallback for a
// Codex thread the computer has not loaded) and merging the states the relay pushes for it.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/ConversationMerge.h"
#include "store/StoreKeys.h"

namespace {
constexpr int subscribePageSize = 40;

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
} // namespace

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

void Store::receiveConversation(const QJsonObject &payload)
{
    const QString device = json::string(payload, QStringLiteral("deviceId"));
    const QString thread = json::string(payload, QStringLiteral("threadId"));
    if (!isUnlocked(device) || !deviceListed(device))
        return;
    const QString key = StoreKeys::conversationKey(device, thread);
    const bool open = m_deviceID == device && m_threadID == thread;
    // Until preloading picks its candidates, states of threads that are not open are kept
    // only when their thread is already cached.
    if (!open && !m_cached.contains(key))
        return;
    const std::optional<Snapshot> base = open ? m_snapshot : cachedSnapshot(key);
    try {
        const Snapshot next = ConversationMerge::apply(payload, base ? &*base : nullptr);
        rememberSnapshot(key, next);
        if (!(m_deviceID == device && m_threadID == thread))
            return;
        setSnapshot(next);
        const bool live = !json::flag(next.raw, QStringLiteral("cached"));
        if (live && (m_notice.contains(QStringLiteral("设备连接已断开")) ||
                     m_notice.startsWith(QStringLiteral("桌面响应超时")) ||
                     m_notice.startsWith(QStringLiteral("已恢复，但桌面暂未打开"))))
            setNotice(QStringLiteral("连接已恢复，已同步最新会话；此前未确认的操作不会自动重发"));
        if (m_notice == QStringLiteral("回复已提交，等待桌面确认")) {
            for (const ChatItem &item : next.items) {
                bool answered = false;
                for (const ChatQuestion &question : item.questions)
                    answered = answered || question.answered;
                if (answered) {
                    setNotice(QStringLiteral("回复已由桌面确认"));
                    break;
                }
            }
        }
        const QString model = json::string(next.raw, QStringLiteral("model"));
        if (!model.isEmpty())
            setModelID(model);
        const QString effort = json::string(next.raw, QStringLiteral("effort"));
        if (!effort.isEmpty())
            setEffort(effort);
    } catch (...) {
        if (!open || m_conversationResyncing.contains(key))
            return;
        m_conversationResyncing.insert(key);
        resync(key, device, thread);
    }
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

QCoro::Task<> Store::loadMetadata()
{
    // Projects and models of the selection are fetched by the composer's metadata module.
    co_return;
}

void Store::enqueuePreloads(const QString &device, const QList<Conversation> &rows)
{
    // Conversations are preloaded by the conversation sync module; nothing is queued here.
    Q_UNUSED(device);
    Q_UNUSED(rows);
}
