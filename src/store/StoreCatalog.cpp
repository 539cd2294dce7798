// The thread catalogue: per-device thread lists fetched with "list", paged by 15 up to 200,
// guarded against overlapping and stale replies; the activity refresh over all devices.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QJsonArray>
#include <vector>

namespace {
constexpr int firstPage = 15;
constexpr int pageStep = 15;
// The relay answers larger pages slowly and the activity view ranks every row on each read.
constexpr int largestPage = 200;
} // namespace

bool Store::deviceListed(const QString &device) const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(), [&](const Device &d) { return d.id == device; });
}

bool Store::deviceOnline(const QString &device) const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(),
                       [&](const Device &d) { return d.id == device && d.online; });
}

QList<Conversation> Store::threadRows(const QJsonObject &payload)
{
    // Rows without an id cannot be opened, and a repeated id would make two rows share one
    // draft, snapshot and job; the first row of an id is kept.
    QList<Conversation> rows;
    QSet<QString> seen;
    for (const QJsonObject &row : json::rows(payload, QStringLiteral("threads"))) {
        Conversation thread(row);
        if (thread.id.isEmpty() || seen.contains(thread.id))
            continue;
        seen.insert(thread.id);
        rows.append(std::move(thread));
    }
    return rows;
}

void Store::updateCatalog(const QString &device, const QJsonObject &payload)
{
    const QList<Conversation> rows = threadRows(payload);
    m_catalogs.insert(device, rows);
    QStringList agents = json::strings(payload, QStringLiteral("providers"));
    const QJsonValue providers = payload.value(QStringLiteral("providers"));
    if (!providers.isArray() || (agents.isEmpty() && !providers.toArray().isEmpty()))
        agents = QStringList{QStringLiteral("codex")};
    m_providers.insert(device, agents);
    const bool more = json::flag(payload, QStringLiteral("hasMore"));
    m_catalogMore.insert(device, more);
    Q_EMIT catalogsChanged();
    if (m_deviceID == device)
        setThreadList(rows, more);
}

void Store::refresh(bool more)
{
    doRefresh(more);
}

QCoro::Task<> Store::doRefresh(bool more)
{
    if (m_activity)
        co_await doRefreshActivity(more);
    else if (m_deviceID)
        co_await doRefreshDevice(*m_deviceID, more);
}

void Store::refreshDevice(const QString &device, bool more)
{
    doRefreshDevice(device, more);
}

QCoro::Task<> Store::doRefreshDevice(QString device, bool more)
{
    if (!isUnlocked(device) || !m_connected || !deviceOnline(device) || m_catalogLoading.contains(device))
        co_return;
    const QPointer<Store> self(this);
    m_catalogLoading.insert(device);
    setLoading(true);
    if (more)
        m_catalogLimits[device] = std::min(m_catalogLimits.value(device, firstPage) + pageStep, largestPage);
    const int version = m_catalogVersions.value(device, 0);
    const QUuid session = m_session;
    QJsonObject fields;
    fields.insert(QStringLiteral("deviceId"), device);
    fields.insert(QStringLiteral("limit"), m_catalogLimits.value(device, firstPage));
    try {
        const QJsonObject reply = co_await m_relay->command(QStringLiteral("list"), fields);
        if (!self)
            co_return;
        if (m_session == session && isUnlocked(device) && deviceListed(device) &&
            m_catalogVersions.value(device, 0) == version) {
            updateCatalog(device, reply);
            m_conversation->enqueuePreloads(device, m_catalogs.value(device));
        }
    } catch (...) {
        if (!self)
            co_return;
        // Logout and expiry close the channel, which fails this request: that is no news to
        // the user and must not cover the notice the session's end left.
        if (m_session == session)
            setNotice(QStringLiteral("会话加载失败：") + describe(std::current_exception()));
    }
    m_catalogLoading.remove(device);
    setLoading(!m_catalogLoading.isEmpty());
}

void Store::refreshActivity(bool more)
{
    doRefreshActivity(more);
}

QCoro::Task<> Store::doRefreshActivity(bool more)
{
    const QPointer<Store> self(this);
    std::vector<QCoro::Task<>> children;
    const QList<Device> listed = m_devices;
    for (const Device &record : listed) {
        if (!record.online || !isUnlocked(record.id))
            continue;
        if (more && !m_catalogMore.value(record.id, false))
            continue;
        children.push_back(pageActivityDevice(record.id, more));
    }
    // The children run side by side from their start; waiting for each in turn waits for all.
    for (auto &child : children) {
        co_await child;
        if (!self)
            co_return;
    }
}

QCoro::Task<> Store::pageActivityDevice(QString device, bool more)
{
    const QPointer<Store> self(this);
    co_await doRefreshDevice(device, more);
    if (more)
        co_return;
    while (self && m_activity && isUnlocked(device) && m_catalogMore.value(device, false) &&
           m_catalogLimits.value(device, 0) < largestPage) {
        const int before = m_catalogLimits.value(device, firstPage);
        co_await doRefreshDevice(device, true);
        if (!self || m_catalogLimits.value(device, firstPage) <= before)
            co_return;
    }
}
