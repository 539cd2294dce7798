// Account-level operations on computers, over the HTTP API: a binding code for a new computer,
// sharing a computer with other accounts, and unbinding one. Sharing and unbinding are for the
// computer's owner only; anyone else is refused here, before any request.

#include "store/Store.h"

#include "model/Json.h"
#include "model/RelayError.h"
#include "relay/Relay.h"

namespace {

bool owns(const QList<Device> &devices, const QString &id)
{
    const auto record =
        std::find_if(devices.cbegin(), devices.cend(), [&](const Device &d) { return d.id == id; });
    return record != devices.cend() && record->role == QLatin1String("owner");
}

// Built outside the coroutines: brace-initialised lists inside a coroutine body trip GCC 12.
QJsonObject shareBody(const QString &id, const QString &name, const QString &role)
{
    return QJsonObject{
        {QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("role"), role}};
}

QJsonObject revokeBody(const QString &id)
{
    return QJsonObject{{QStringLiteral("id"), id}};
}

} // namespace

QCoro::Task<std::optional<QString>> Store::pair()
{
    const QPointer<Store> self(this);
    const QUuid session = m_session;
    try {
        const QJsonObject reply = co_await m_relay->api(QStringLiteral("pair"), QJsonObject{});
        co_return json::string(reply, QStringLiteral("code"));
    } catch (...) {
        if (self && m_session == session)
            setNotice(describe(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<QList<QJsonObject>> Store::shares(QString id, QString role, QString name)
{
    if (!owns(m_devices, id))
        throw RelayError(QStringLiteral("只有设备所有者可以管理共享"));
    const QJsonObject reply = co_await m_relay->api(QStringLiteral("shares"), shareBody(id, name, role));
    co_return json::rows(reply, QStringLiteral("shares"));
}

QCoro::Task<> Store::revoke(QString id)
{
    if (!owns(m_devices, id))
        throw RelayError(QStringLiteral("只有设备所有者可以解绑"));
    const QPointer<Store> self(this);
    const QUuid session = m_session;
    co_await m_relay->api(QStringLiteral("revoke"), revokeBody(id));
    if (self && m_session == session && m_selection.device == id)
        chooseDevice(std::nullopt);
}
