/*
 * Fetches one older page of the open conversation in a coroutine. doLoad() notes the selection,
 * revision and cursor, waits for the relay, then either hands the page to the source or subscribes
 * again and notifies. The token in m_operation ties a reply to its load: end() clears it, and a
 * reply whose token no longer matches is dropped.
 */
#include "store/OlderPages.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QPointer>

namespace {
// Built outside the coroutine: brace-initialised lists inside a coroutine body trip GCC 12.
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

OlderPages::OlderPages(Source &sync, Relay *relay, Notify notify)
    : m_sync(sync), m_relay(relay), m_notify(std::move(notify))
{
}

void OlderPages::load()
{
    // The task is not kept: a QCoro task starts at once and runs on after its handle is gone.
    doLoad();
}

void OlderPages::end()
{
    setLoading(false);
    m_operation.reset();
}

void OlderPages::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    // Set before the signal, so a slot that reads loading() sees the new value.
    m_loading = loading;
    Q_EMIT loadingChanged();
}

QCoro::Task<> OlderPages::doLoad()
{
    const QJsonObject sync = m_sync.sync();
    const Selection selection = m_sync.selection();
    if (!selection.device || !selection.thread || !json::flag(sync, QStringLiteral("hasMore")) || m_loading)
        co_return;
    const QPointer<OlderPages> self(this);
    // Copied before the wait, since the selection may change while the reply is on its way.
    const QString device = *selection.device;
    const QString thread = *selection.thread;
    const QString revision = json::string(sync, QStringLiteral("revision"));
    const QString cursor = json::string(sync, QStringLiteral("cursor"));
    const QUuid token = QUuid::createUuid();
    m_operation = token;
    setLoading(true);
    try {
        const QJsonObject reply =
            co_await m_relay->command(QStringLiteral("conversationPage"), pageFields(device, thread, cursor));
        if (!self)
            co_return;
        if (m_operation == token) {
            // A payload of this thread still on its way counts as a change of revision too:
            // the page was cut at the revision the transcript showed when it was asked for.
            const bool moved = json::string(m_sync.sync(), QStringLiteral("revision")) != revision ||
                               m_sync.merging(device, thread);
            // Asked for at revision "7" with "8" showing now, the page is not merged.
            if (moved) {
                co_await m_sync.subscribe();
                if (!self)
                    co_return;
                // Checked again because end() may have run during the subscription; the notice
                // would then reach the wrong conversation.
                if (m_operation == token)
                    m_notify(QStringLiteral("会话刚有更新，已同步最新内容，请再次加载更早消息"));
            } else {
                m_sync.receive(pagePayload(device, thread, reply));
            }
        }
    } catch (...) {
        if (!self)
            co_return;
        if (m_operation == token)
            m_notify(describe(std::current_exception()));
    }
    // A load that was ended must not clear the token or loading state of one started after it.
    if (m_operation == token) {
        m_operation.reset();
        setLoading(false);
    }
}
