#pragma once
// A stand-in for the freedesktop portal's appearance setting: announces the desktop's
// "color-scheme" with the portal's SettingChanged signal, sent on a session-bus connection of
// its own, as the real portal would. Needs a session bus (tests run under with-keyring.sh).

#include <QDBusConnection>
#include <QString>

class DesktopPortal
{
public:
    DesktopPortal();
    ~DesktopPortal();
    DesktopPortal(const DesktopPortal &) = delete;
    DesktopPortal &operator=(const DesktopPortal &) = delete;

    bool available() const { return m_bus.isConnected(); }
    // The portal's raw value: 0 no preference, 1 prefers dark, 2 prefers light.
    void send(uint value);
    void setDark(bool dark) { send(dark ? 1 : 2); }

private:
    QString m_name;
    QDBusConnection m_bus;
};
