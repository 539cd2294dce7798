/*
 * Fetches the quota windows of one computer through the relay and keeps them beside the scope
 * string they were requested under. A refresh stamps a new generation, drops the list if the scope
 * has moved, then suspends until the reply arrives. Reading goes through visible(), which computes
 * the scope afresh, so a list from an earlier scope is withheld even before the next refresh.
 */
#include "extras/UsageMenuModel.h"

#include "model/Agent.h"
#include "relay/Relay.h"
#include "store/Store.h"

#include <QPointer>

UsageMenuModel::UsageMenuModel(QObject *parent) : QObject(parent) {}

QString UsageMenuModel::scope(const Store &store)
{
    if (!store.authenticated() || !store.connected())
        return {};
    const std::optional<QString> device = store.deviceID();
    if (!device)
        return {};
    const std::optional<Device> record = store.device();
    if (!record || !record->online || !store.isUnlocked(device))
        return {};
    if (store.provider() != Agent::Codex)
        return {};
    // The revision is part of the key, so a change in it alone retires the stored list.
    return store.account() + QLatin1Char('|') + *device + QLatin1Char('|') +
           store.securityRevision().toString(QUuid::WithoutBraces);
}

void UsageMenuModel::setWindows(const QList<UsageWindow> &windows)
{
    if (windows == m_windows)
        return;
    m_windows = windows;
    Q_EMIT windowsChanged();
}

QCoro::Task<> UsageMenuModel::refresh(Store *store)
{
    // Either object may be destroyed while the coroutine is suspended, so both are tracked by
    // guarded pointers.
    const QPointer<UsageMenuModel> self(this);
    const QPointer<Store> owner(store);
    const QString wanted = scope(*store);
    const QUuid token = QUuid::createUuid();
    // Stamped before the early return, so a refresh without a scope also cancels a request still
    // in flight.
    m_generation = token;
    if (m_scope != wanted) {
        m_scope = wanted;
        setWindows({});
    }
    const std::optional<QString> device = store->deviceID();
    if (wanted.isEmpty() || !device)
        co_return;
    // Built outside the suspension: GCC rejects string literals of this kind inside co_await.
    QJsonObject fields;
    fields.insert(QLatin1String("deviceId"), *device);
    fields.insert(QLatin1String("provider"), wireName(Agent::Codex));
    try {
        const QJsonObject reply = co_await store->relay()->command(QString::fromLatin1("usage"), fields);
        // The self test must come first: the members read after it belong to this object.
        if (!self || !owner || m_generation != token || m_scope != wanted || scope(*owner) != wanted)
            co_return;
        setWindows(UsageWindow::parse(reply, QDateTime::currentDateTimeUtc()));
    } catch (...) {
        // A stale request that fails must not wipe the list of a newer one.
        if (self && m_generation == token && m_scope == wanted)
            setWindows({});
    }
}

QList<UsageWindow> UsageMenuModel::visible(const Store &store, const QDateTime &now) const
{
    if (m_scope.isEmpty() || m_scope != scope(store))
        return {};
    QList<UsageWindow> result;
    for (const UsageWindow &window : m_windows)
        if (window.resetsAt > now)
            result.append(window);
    return result;
}
