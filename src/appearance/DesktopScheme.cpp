/*
 * Keeps one dark-or-light flag fed from two places, the reply to a Read call and the
 * SettingChanged signal. Both end in take(), which unwraps the value, maps it and emits changed()
 * only when the flag flips. An error or an empty reply is ignored, so the flag then stays as it
 * was.
 */
#include "appearance/DesktopScheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

// Read() wraps the value in one more variant than ReadOne() does; unwrap whatever arrives.
QVariant unwrapped(QVariant value)
{
    // A Read() reply holding a variant in a variant around the number 1 takes two passes, and the
    // third finds a plain value and stops. The bound keeps deeper nesting from looping on.
    for (int depth = 0; depth < 3; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        else if (value.userType() == qMetaTypeId<QDBusArgument>())
            value = qdbus_cast<QDBusVariant>(value.value<QDBusArgument>()).variant();
        else
            break;
    }
    return value;
}

} // namespace

DesktopScheme::DesktopScheme(bool fallbackDark, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_fallback(fallbackDark), m_dark(fallbackDark)
{
    if (!bus.isConnected())
        return;
    // Any sender of the portal's signal counts: the portal's unique name is not known yet.
    // Taken as a whole message: QtDBus 6.4 refuses a slot typed (QString, QString, QDBusVariant)
    // for this signal.
    bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    // Sent after subscribing, so a change made while the reply is under way still arrives as a
    // signal.
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << schemeKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            take(reply.arguments().first());
    });
}

std::optional<bool> DesktopScheme::darkFromPortal(uint value)
{
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

void DesktopScheme::settingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The signal reports changes of every portal setting as group, key and value; only the colour
    // scheme is of interest.
    if (arguments.size() == 3 && arguments[0].toString() == appearanceGroup &&
        arguments[1].toString() == schemeKey)
        take(arguments[2]);
}

void DesktopScheme::take(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    bool ok = false;
    const uint number = plain.toUInt(&ok);
    // An unreadable value or "no preference" returns to the fallback, not to the current choice:
    // with a light fallback and m_dark true, a 0 switches back to light and emits changed(false).
    const bool dark = ok ? darkFromPortal(number).value_or(m_fallback) : m_fallback;
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT changed(dark);
}
