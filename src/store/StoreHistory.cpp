// History: a search over all threads of the selected device and agent, archived ones included,
// loaded page by page with "history" (HistorySearch keeps the pages in order), and opening a
// thread found there.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

namespace {
const QString msgRestoredNotOpened = QStringLiteral("已恢复，但桌面暂未打开；请关闭已归档筛选后再次打开");

// Built outside the coroutines: brace-initialised lists inside a coroutine body trip GCC 12.
// For a selection that names a device.
QJsonObject historyFields(const Selection &selection, const QString &query, bool archived, int offset)
{
    return QJsonObject{{QStringLiteral("deviceId"), *selection.device},
                       {QStringLiteral("provider"), wireName(selection.agent)},
                       {QStringLiteral("query"), query},
                       {QStringLiteral("archived"), archived},
                       {QStringLiteral("offset"), offset}};
}
} // namespace

void Store::loadHistory(const QString &query, bool archived, bool more)
{
    doLoadHistory(query, archived, more);
}

QCoro::Task<> Store::doLoadHistory(QString query, bool archived, bool more)
{
    if (!m_selection.device)
        co_return;
    const QPointer<Store> self(this);
    const Selection asked = m_selection;
    const HistorySearch::Ticket ticket = m_historySearch->start(more);
    const QJsonObject fields = historyFields(asked, query, archived, ticket.offset);
    try {
        const QJsonObject reply = co_await m_relay->command(QStringLiteral("history"), fields);
        if (!self)
            co_return;
        m_historySearch->land(ticket, reply, m_selection.sameAgentAs(asked));
    } catch (...) {
        if (!self)
            co_return;
        if (m_historySearch->isCurrent(ticket))
            setNotice(describe(std::current_exception()));
        m_historySearch->fail(ticket);
    }
}

void Store::endHistorySearch()
{
    m_historySearch->end();
}

QCoro::Task<bool> Store::openHistory(Conversation row, bool archived)
{
    // A row without an id names no thread to open.
    if (!writable() || !m_selection.device || m_busy || row.id.isEmpty())
        co_return false;
    const QPointer<Store> self(this);
    const QUuid session = m_session;
    const QString device = *m_selection.device;
    setBusy(true);
    try {
        if (archived) {
            const QJsonObject reply = co_await manage(QStringLiteral("unarchive"), row, device);
            if (!self || m_session != session)
                co_return false;
            const QJsonValue opened = reply.value(QStringLiteral("opened"));
            if (row.agent() == Agent::Codex && opened.isBool() && !opened.toBool()) {
                // The generic completion text would tell the user the thread is ready; a
                // warning of the computer's own says more and stays.
                if (m_notice.isEmpty() || m_noticeKind == NoticeKind::OperationDone)
                    setNotice(msgRestoredNotOpened, NoticeKind::RestoredNotOpened);
                setBusy(false);
                co_return false;
            }
        } else if (row.agent() == Agent::Codex) {
            co_await manage(QStringLiteral("open"), row, device);
            if (!self || m_session != session)
                co_return false;
        }
    } catch (...) {
        // The end of the session has reset busy and said why.
        if (!self || m_session != session)
            co_return false;
        setNotice(describe(std::current_exception()));
        setBusy(false);
        co_return false;
    }

    if (m_selection.device != device) {
        setBusy(false);
        co_return false;
    }
    co_await doRefresh(false);
    if (!self || m_session != session)
        co_return false;
    // The user may have moved to another device or agent meanwhile; the row is not theirs.
    if (m_selection.device != device || m_selection.agent != row.agent()) {
        setBusy(false);
        co_return false;
    }
    chooseThread(row.id);
    setBusy(false);
    co_return true;
}
