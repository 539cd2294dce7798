// Thread management: pinning, marking read, renaming, moving, archiving, restoring and opening a
// thread on its computer. Each action is one command that may wait minutes for the user's
// approval on the computer, so it runs as a job of its thread: the job record shows the
// command's progress, no second action on that thread starts meanwhile, and the reply is
// applied to the catalogue before the thread list is fetched again.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "store/StoreKeys.h"

#include <QDateTime>
#include <QStringList>
#include <cmath>

namespace {

const QString msgNotAllowed = QStringLiteral("该会话当前不支持此操作，或正在处理中");

const QStringList &managementActions()
{
    static const QStringList actions{QStringLiteral("open"),      QStringLiteral("pin"),
                                     QStringLiteral("read"),      QStringLiteral("archive"),
                                     QStringLiteral("unarchive"), QStringLiteral("rename"),
                                     QStringLiteral("section")};
    return actions;
}

// The latest instant a date can name (±100,000,000 days around 1970, in milliseconds); larger
// "times" are not dates and would overflow every conversion the views make.
constexpr double latestMs = 8.64e15;

// A job record from one progress packet: the whole packet, with the action and start time of
// the job. An end estimate that is not a usable time is left out, so no reader of the record
// ever converts it.
QJsonObject jobRecord(QJsonObject packet, const QString &action, double startedAt)
{
    const QString estimate = QStringLiteral("estimateEndAt");
    const std::optional<double> end = json::number(packet, estimate);
    if (packet.contains(estimate) && (!end || std::fabs(*end) > latestMs))
        packet.remove(estimate);
    packet.insert(QStringLiteral("action"), action);
    packet.insert(QStringLiteral("startedAt"), startedAt);
    return packet;
}

// Built outside the coroutines: brace-initialised lists inside a coroutine body trip GCC 12.
QJsonObject queuedRecord(const QString &action, double startedAt)
{
    return QJsonObject{{QStringLiteral("action"), action},
                       {QStringLiteral("phase"), QStringLiteral("queued")},
                       {QStringLiteral("startedAt"), startedAt}};
}

} // namespace

bool Store::managementAllowed(const Conversation &row, const QString &device, const QString &action) const
{
    // A row without an id names no thread; an unknown action is no command of the computer.
    if (row.id.isEmpty() || !managementActions().contains(action))
        return false;
    if (!m_connected)
        return false;
    const auto record =
        std::find_if(m_devices.cbegin(), m_devices.cend(), [&](const Device &d) { return d.id == device; });
    if (record == m_devices.cend() || !record->online || record->role == QLatin1String("view"))
        return false;
    if (m_jobs->running(StoreKeys::conversationKey(device, row.id)))
        return false;
    if (row.agent() != Agent::Claude)
        return true;
    if (action == QLatin1String("unarchive"))
        return true;
    if (action == QLatin1String("archive") || action == QLatin1String("rename"))
        return row.canManage();
    return false;
}

QCoro::Task<QJsonObject> Store::manage(QString action, Conversation row, QString device, QJsonObject fields)
{
    if (!managementAllowed(row, device, action))
        throw RelayError(msgNotAllowed);
    const QPointer<Store> self(this);
    const QUuid session = m_session;
    const QString key = StoreKeys::conversationKey(device, row.id);
    const double startedAt = double(QDateTime::currentMSecsSinceEpoch());
    const QUuid token = m_jobs->begin(key, queuedRecord(action, startedAt));

    fields.insert(QStringLiteral("deviceId"), device);
    fields.insert(QStringLiteral("threadId"), row.id);
    const auto progress = [self, key, token, action, startedAt](const QJsonObject &packet) {
        if (self)
            self->m_jobs->update(key, token, jobRecord(packet, action, startedAt));
    };

    QJsonObject reply;
    try {
        reply = co_await m_relay->command(action, fields, progress);
    } catch (...) {
        if (self) {
            // After a sign-out or expiry the failure is the session's end, which says enough.
            if (m_session == session)
                setNotice(describe(std::current_exception()));
            m_jobs->end(key, token);
        }
        throw;
    }
    if (!self)
        co_return reply;

    if (m_session != session || !deviceListed(device)) {
        m_jobs->end(key, token);
        co_return reply;
    }

    if (action == QLatin1String("archive")) {
        if (m_catalogue.removeThread(device, row.id))
            Q_EMIT catalogsChanged();
        m_conversation->cache().forget(key);
        if (m_selection.device == device) {
            setThreadList(m_catalogue.rowsOf(device), m_hasMore);
            if (m_selection.thread == row.id)
                chooseThread(std::nullopt);
        }
    } else if (const QJsonValue changed = reply.value(QStringLiteral("thread")); changed.isObject()) {
        // The row keeps its id whatever the reply says: the key of its job, draft and snapshot.
        if (m_catalogue.updateThread(device, row.id, changed.toObject()))
            Q_EMIT catalogsChanged();
        if (m_selection.device == device)
            setThreadList(m_catalogue.rowsOf(device), m_hasMore);
    }

    const QString warning = json::string(reply, QStringLiteral("warning"));
    if (warning.isEmpty())
        setNotice(QStringLiteral("操作已完成"), NoticeKind::OperationDone);
    else
        setNotice(warning);

    co_await doRefreshDevice(device, false);
    if (!self)
        co_return reply;
    m_jobs->end(key, token);
    co_return reply;
}

void Store::runManagement(const QString &action, const Conversation &row, const QString &device,
                          const QJsonObject &fields)
{
    doRunManagement(action, row, device, fields);
}

QCoro::Task<> Store::doRunManagement(QString action, Conversation row, QString device, QJsonObject fields)
{
    const QPointer<Store> self(this);
    const QUuid session = m_session;
    try {
        co_await manage(std::move(action), std::move(row), std::move(device), std::move(fields));
    } catch (...) {
        if (self && m_session == session)
            setNotice(describe(std::current_exception()));
    }
}

QString Store::permissionLabel() const
{
    if (const auto record = device(); record && record->role == QLatin1String("view"))
        return Device::viewOnlyTitle;
    if (m_selection.agent == Agent::Claude)
        return QStringLiteral("Claude CLI · Bypass");
    if (m_selection.creating)
        return QStringLiteral("完全访问");
    if (const auto &open = snapshot()) {
        const QString type = json::string(open->raw, QStringLiteral("permissionType"));
        if (type == QLatin1String("dangerFullAccess"))
            return QStringLiteral("完全访问");
        if (type == QLatin1String("readOnly"))
            return QStringLiteral("只读");
        if (type == QLatin1String("workspaceWrite"))
            return QStringLiteral("工作区可写");
    }
    return QStringLiteral("同步权限中");
}
