/*
 * Sends the colour-scheme signal over a session-bus connection that the constructor opens under a
 * random name and the destructor closes by that name.
 */
#include "DesktopPortal.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QUuid>

namespace {
QString connectionName()
{
    // Qt hands out an existing connection when a name is reused, so a fresh name keeps two
    // instances apart.
    return QStringLiteral("portal-stand-in-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

DesktopPortal::DesktopPortal()
    : m_name(connectionName()), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
{
}

DesktopPortal::~DesktopPortal()
{
    QDBusConnection::disconnectFromBus(m_name);
}

void DesktopPortal::send(uint value)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    // The setting travels as a uint inside a D-Bus variant, after two plain strings.
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    m_bus.send(signal);
}
