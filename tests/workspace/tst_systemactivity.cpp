#include "support/Barrier.h"
#include "workspace/SystemActivity.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QtTest>

namespace {
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// Just enough of logind's manager for the watcher: it tells the session's object path.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public Q_SLOTS:
    QDBusObjectPath GetSession(const QString &)
    {
        ++asked;
        return QDBusObjectPath(sessionPath);
    }

public:
    int asked = 0;
};
} // namespace

// The logind wiring, against a stand-in logind on a private bus used as the system bus.
class TestSystemActivity : public QObject
{
    Q_OBJECT

    QDBusConnection m_logindBus{QString()};
    FakeLogind m_logind;

    void emitSignal(const QString &path, const QString &interface, const QString &name,
                    const QVariantList &arguments)
    {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        QVERIFY(m_logindBus.send(message));
    }

    // Every signal logind sent before has been handled by the watcher: the watcher's bus
    // connection answers a ping after the messages that came before it, and what it received
    // is then handled from the event loop.
    bool delivered()
    {
        QDBusMessage ping = QDBusMessage::createMethodCall(
            QDBusConnection::systemBus().baseService(), QStringLiteral("/"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        QDBusPendingCall answer = m_logindBus.asyncCall(ping);
        if (!QTest::qWaitFor([&answer] { return answer.isFinished(); }) || answer.isError())
            return false;
        barrier::drain();
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (address.isEmpty())
            QSKIP("needs a D-Bus session bus (run under scripts/with-keyring.sh)");
        // The watcher's "system bus" is this private session bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        m_logindBus =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-logind"));
        QVERIFY(m_logindBus.isConnected());
        QVERIFY(m_logindBus.registerService(QStringLiteral("org.freedesktop.login1")));
        QVERIFY(m_logindBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_logind,
                                           QDBusConnection::ExportAllSlots));
    }

    void logindMoments()
    {
        SystemActivity activity(true);
        QSignalSpy session(&activity, &SystemActivity::sessionBecameActive);
        QSignalSpy woke(&activity, &SystemActivity::machineWoke);
        QTRY_COMPARE(m_logind.asked, 1);
        // The session's signals are watched once logind's reply is handled: a signal sent until
        // one arrives shows it.
        QVERIFY(QTest::qWaitFor([&] {
            emitSignal(sessionPath, QStringLiteral("org.freedesktop.login1.Session"),
                       QStringLiteral("Unlock"), {});
            return delivered() && session.count() > 0;
        }));
        session.clear();

        // Going to sleep is no wake; waking is.
        emitSignal(QStringLiteral("/org/freedesktop/login1"),
                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                   {true});
        emitSignal(QStringLiteral("/org/freedesktop/login1"),
                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                   {false});
        QTRY_COMPARE(woke.count(), 1);

        // The session unlocked, or became active again; becoming inactive is nothing.
        emitSignal(sessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"),
                   {});
        QTRY_COMPARE(session.count(), 1);
        const auto changed = [&](bool active) {
            emitSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"),
                       {QStringLiteral("org.freedesktop.login1.Session"),
                        QVariant::fromValue(QVariantMap{{QStringLiteral("Active"), active}}), QStringList()});
        };
        changed(false);
        changed(true);
        QTRY_COMPARE(session.count(), 2);
        QVERIFY(delivered());
        QCOMPARE(session.count(), 2);
        QCOMPARE(woke.count(), 1);

        // Another session's signals are not ours.
        emitSignal(QStringLiteral("/org/freedesktop/login1/session/_99"),
                   QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock"), {});
        QVERIFY(delivered());
        QCOMPARE(session.count(), 2);
    }
};

QTEST_MAIN(TestSystemActivity)
#include "tst_systemactivity.moc"
