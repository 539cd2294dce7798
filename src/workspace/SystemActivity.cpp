/*
 * Turns logind's bus signals and Qt's application state into the three signals of this class, and
 * wires those to a store. The constructor subscribes to the sleep signal at once, but the
 * session's signals need its object path first, so watchSession() subscribes only when an
 * asynchronous reply brings it. The private slots then drop the bus signals that mark no return to
 * activity. connectToStore() is a separate static step, so it works the same on an instance that
 * watches nothing.
 */
#include "workspace/SystemActivity.h"

#include "relay/Relay.h"
#include "store/Store.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

namespace {
const QString logind = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
} // namespace

SystemActivity::SystemActivity(bool watchSystem, QObject *parent) : QObject(parent)
{
    if (!watchSystem)
        return;
    // The cast gives null when no application object exists or it is a plain QCoreApplication,
    // which has no application state to follow.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                Q_EMIT applicationBecameActive();
        });

    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return; // no system bus (containers, tests): these moments never come
    // The slot is named as text: after a rename or a changed argument type this still compiles,
    // but the subscription fails at run time.
    bus.connect(logind, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                SLOT(prepareForSleep(bool)));

    // Signals are sent from the session's real object path, so ask logind for it first: "auto"
    // is the caller's own session, or the user's graphical one when the process runs outside
    // any session (a user service, a sandbox).
    QDBusMessage call =
        QDBusMessage::createMethodCall(logind, managerPath, managerInterface, QStringLiteral("GetSession"));
    call << QStringLiteral("auto");
    // Asking asynchronously keeps the constructor from blocking on logind. As a child of this
    // object the watcher goes with it, so no reply arrives after destruction.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // An error, such as no logind or no session, leaves only the sleep and application-state
        // sources connected.
        if (!reply.isError())
            watchSession(reply.value());
    });
}

void SystemActivity::watchSession(const QDBusObjectPath &path)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    bus.connect(logind, path.path(), sessionInterface, QStringLiteral("Unlock"), this,
                SLOT(sessionUnlocked()));
    bus.connect(logind, path.path(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

// logind sends true before the machine sleeps and false after it has woken; only the second
// counts.
void SystemActivity::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT machineWoke();
}

void SystemActivity::sessionUnlocked()
{
    Q_EMIT sessionBecameActive();
}

void SystemActivity::sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                              const QStringList &)
{
    // The signal reports any changed property, and a key missing from the map reads as false. So
    // {Active: true} emits, while {Active: false} or a map without Active does not.
    if (interface == sessionInterface && changed.value(QStringLiteral("Active")).toBool())
        Q_EMIT sessionBecameActive();
}

void SystemActivity::connectToStore(SystemActivity *activity, Store *store)
{
    // The store is the context object of each connection, so the captured pointer is not used once
    // the store is destroyed.
    connect(activity, &SystemActivity::sessionBecameActive, store, [store] {
        if (store->authenticated())
            store->relay()->checkConnection();
        else
            store->restore();
    });
    const auto checkWhenSignedIn = [store] {
        if (store->authenticated())
            store->relay()->checkConnection();
    };
    connect(activity, &SystemActivity::machineWoke, store, checkWhenSignedIn);
    connect(activity, &SystemActivity::applicationBecameActive, store, checkWhenSignedIn);
    // A machine that slept past the end of a device's grant must not show its data again.
    for (auto moment : {&SystemActivity::sessionBecameActive, &SystemActivity::machineWoke,
                        &SystemActivity::applicationBecameActive})
        connect(activity, moment, store, &Store::checkAccessExpiry);
}
