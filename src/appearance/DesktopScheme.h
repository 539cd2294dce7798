#pragma once
// The desktop's own light or dark choice, followed live: the freedesktop portal's
// "org.freedesktop.appearance" "color-scheme" setting, read once (without blocking) and then
// taken from its SettingChanged signal. Without a bus or a portal the choice stays what the
// platform's palette suggested at start. GUI thread only.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <optional>

class DesktopScheme : public QObject
{
    Q_OBJECT

public:
    // `fallbackDark`: the choice until (or unless) the portal answers.
    explicit DesktopScheme(bool fallbackDark, QDBusConnection bus = QDBusConnection::sessionBus(),
                           QObject *parent = nullptr);

    bool dark() const { return m_dark; }

    // The portal's value: 1 prefers dark, 2 prefers light, 0 (no preference) keeps the fallback.
    static std::optional<bool> darkFromPortal(uint value);

Q_SIGNALS:
    void changed(bool dark);

private Q_SLOTS:
    void settingChanged(const QDBusMessage &message);

private:
    void take(const QVariant &value);

    bool m_fallback;
    bool m_dark;
};
