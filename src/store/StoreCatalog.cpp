// Fetching the thread catalogue (ThreadCatalogue keeps the rows and the fetch rule: page sizes,
// one list in flight, stale replies): a device's list when it is connected, unlocked and
// online, and the activity refresh over all devices.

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
    showCatalog(device, m_catalogue.accept(device, payload));
}

void Store::showCatalog(const QString &device, const QList<Conversation> &rows)
{
    Q_EMIT catalogsChanged();
    if (m_selection.device == device)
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
    else if (m_selection.device)
        co_await doRefreshDevice(*m_selection.device, more);
}

void Store::refreshDevice(const QString &device, bool more)
{
    doRefreshDevice(device, more);
}

QCoro::Task<> Store::doRefreshDevice(QString device, bool more)
{
    if (!isUnlocked(device) || !m_connected || !deviceOnline(device))
        co_return;
    const std::optional<ThreadCatalogue::Fetch> fetch = m_catalogue.startFetch(device, more);
    if (!fetch)
        co_return;
    const QPointer<Store> self(this);
    setLoading(true);
    const QUuid session = m_session;
    try {
        const QJsonObject reply = co_await m_relay->command(QStringLiteral("list"), fetch->fields());
        if (!self)
            co_return;
        const bool stillWanted = m_session == session && isUnlocked(device) && deviceListed(device);
        if (const auto rows = m_catalogue.land(*fetch, reply, stillWanted)) {
            showCatalog(device, *rows);
            m_conversation->preloads().enqueue(device, m_catalogue.rowsOf(device));
        }
    } catch (...) {
        if (!self)
            co_return;
        // Logout and expiry close the channel, which fails this request: that is no news to
        // the user and must not cover the notice the session's end left.
        if (m_session == session)
            setNotice(QStringLiteral("会话加载失败：") + describe(std::current_exception()));
    }
    m_catalogue.finish(*fetch);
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
    while (self && m_activity && isUnlocked(device) && m_catalogue.pagesOn(device)) {
        const int before = m_catalogue.pageSize(device);
        co_await doRefreshDevice(device, true);
        if (!self || m_catalogue.pageSize(device) <= before)
            co_return;
    }
}
