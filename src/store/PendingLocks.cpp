/*
 * Keeps the signed-in account's pending lock list in memory and mirrors each change to QSettings
 * under that account's own key.
 */
#include "store/PendingLocks.h"

#include <QSettings>

QString PendingLocks::settingsKey(const QString &account)
{
    return QStringLiteral("pin.pendingLocks.") + account;
}

void PendingLocks::load(const QString &account)
{
    m_account = account;
    m_devices = account.isEmpty() ? QStringList() : QSettings().value(settingsKey(account)).toStringList();
}

bool PendingLocks::set(const QString &device, bool pending)
{
    if (m_account.isEmpty())
        return false;
    // Removing first keeps a device listed once; recording it again moves it to the end.
    m_devices.removeAll(device);
    if (pending)
        m_devices.append(device);
    QSettings().setValue(settingsKey(m_account), m_devices);
    return true;
}
