// The thread catalogue: per-device thread lists fetched with "list", paged by 15 up to 200,
// guarded against overlapping and stale replies; the activity refresh over all devices.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

#include <QJsonArray>
#include <vector>

bool Store::deviceListed(const QString &device) const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(), [&](const Device &d) { return d.id == device; });
}

bool Store::deviceOnline(const QString &device) const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(),
                       [&](const Device &d) { return d.id == device && d.online; });
}

void Store::updateCatalog(const QString &device, const QJsonObject &payload)
{
    const QList<Conversation> rows = m_catalogue.accept(device, payload);
    Q_EMIT catalogsChanged();
    if (m_deviceID == device)
        setThreadList(rows, m_catalogue.hasMore(device));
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
    if (!isUnlocked(device) || !m_connected || !deviceOnline(device) || !m_catalogue.startLoad(device, more))
        co_return;
    const QPointer<Store> self(this);
    setLoading(true);
    const int version = m_catalogue.version(device);
    const QUuid session = m_session;
    QJsonObject fields;
    fields.insert(QStringLiteral("deviceId"), device);
    fields.insert(QStringLiteral("limit"), m_catalogue.pageSize(device));
    try {
        const QJsonObject reply = co_await m_relay->command(QStringLiteral("list"), fields);
        if (!self)
            co_return;
        if (m_session == session && isUnlocked(device) && deviceListed(device) &&
            m_catalogue.version(device) == version) {
            updateCatalog(device, reply);
            m_conversation->enqueuePreloads(device, m_catalogue.rowsOf(device));
        }
    } catch (...) {
        if (!self)
            co_return;
        // Logout and expiry close the channel, which fails this request: that is no news to
        // the user and must not cover the notice the session's end left.
        if (m_session == session)
            setNotice(QStringLiteral("会话加载失败：") + describe(std::current_exception()));
    }
    m_catalogue.finishLoad(device);
    setLoading(m_catalogue.loading());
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
        if (more && !m_catalogue.hasMore(record.id))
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
    while (self && m_activity && isUnlocked(device) && m_catalogue.hasMore(device) &&
           m_catalogue.pageSize(device) < ThreadCatalogue::largestPage) {
        const int before = m_catalogue.pageSize(device);
        co_await doRefreshDevice(device, true);
        if (!self || m_catalogue.pageSize(device) <= before)
            co_return;
    }
}
