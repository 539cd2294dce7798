#pragma once
// The three moments at which the application looks at its connection again: the user's login
// session became active (unlocked, or switched back to), the machine woke from sleep, and the
// application became active. The first two come from logind on the system bus; without a bus,
// or without logind, they simply never arrive. Tests emit the signals directly.
//
// connectToStore() wires the reactions: on session-active a signed-in store has its relay check
// the connection and a signed-out one tries to restore; on wake and app-active only a signed-in
// store reacts, with the same check. All three also have the store compare its devices' access
// deadlines with the wall clock.

#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

class Store;

class SystemActivity : public QObject
{
    Q_OBJECT

public:
    // `watchSystem` false: no bus and no application-state connection (tests).
    explicit SystemActivity(bool watchSystem = true, QObject *parent = nullptr);

    static void connectToStore(SystemActivity *activity, Store *store);

Q_SIGNALS:
    void sessionBecameActive();
    void machineWoke();
    void applicationBecameActive();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
    void sessionUnlocked();
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                  const QStringList &invalidated);

private:
    void watchSession(const QDBusObjectPath &path);
};
