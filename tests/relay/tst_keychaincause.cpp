/*
 * Feeds error codes and report texts to keychain::cause, then runs a sign-in and a restore through
 * a Relay to see the same wording reach the user. initTestCase starts a dbus-daemon as a child
 * process and puts its address into this process's environment, and cleanupTestCase stops it after
 * the last test. The sign-in test depends on that order: had the session bus been opened earlier,
 * the desktop's own keyring could answer instead.
 */
#include "model/RelayError.h"
#include "relay/KeychainCause.h"
#include "relay/Relay.h"
#include "support/FakeAccount.h"
#include "support/FakeService.h"
#include "support/TaskProbe.h"

#include <QJsonObject>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <qt6keychain/keychain.h>

// Keychain failures name a cause a Linux user can act on: no Secret Service on the bus, a
// locked keyring whose unlock was refused, or a keyring that never answered. Checked against the
// texts qtkeychain reports and against a real private session bus on which no keyring service
// exists.
class TestKeychainCause : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    // Holds the bus configuration and removes it when the test object is destroyed, after the
    // daemon has been stopped.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        // A private session bus with no service files: nothing can provide the Secret Service.
        // Set before anything in this process opens the session bus.
        QVERIFY(m_dir.isValid());
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                   "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                   "<allow own=\"*\"/></policy>"
                   "</busconfig>\n");
        // Closing flushes the text to disk before the daemon is started to read it.
        file.close();
        // --print-address makes the daemon write its address to standard output, the one way to
        // learn it, as the socket name under /tmp is picked at start. --nofork keeps the daemon as
        // the direct child, so that kill() in cleanupTestCase reaches it.
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                     QStringLiteral("--nofork")});
        QVERIFY(m_bus.waitForReadyRead(10000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void cleanupTestCase()
    {
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void causeFromQtKeychainsReport_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cause");
        const QString none =
            QStringLiteral("系统中没有运行钥匙串服务，请安装并启动 gnome-keyring 等 Secret Service 程序");
        const QString locked = QStringLiteral("钥匙串已锁定，解锁请求被拒绝，请先解锁登录钥匙串");
        QTest::newRow("no service file")
            << int(QKeychain::OtherError)
            << "The name org.freedesktop.secrets was not provided by any .service files" << none;
        QTest::newRow("no backend") << int(QKeychain::NoBackendAvailable) << "No keychain service available"
                                    << none;
        // The error code is the same OtherError as in the row for a missing service, so the text
        // has to tell the two apart.
        QTest::newRow("login collection locked, prompt failed")
            << int(QKeychain::OtherError)
            << QStringLiteral("Object does not exist at path “/org/freedesktop/secrets/collection/login”")
            << locked;
        QTest::newRow("refused by the user") << int(QKeychain::AccessDeniedByUser) << "" << locked;
        const QString stalled = QStringLiteral("钥匙串服务没有响应，请确认钥匙串已解锁后重试");
        QTest::newRow("libsecret's time-out")
            << int(QKeychain::OtherError) << "Timeout was reached" << stalled;
        QTest::newRow("no reply on the bus")
            << int(QKeychain::OtherError)
            << "Did not receive a reply. Possible causes include: the remote application did not send a "
               "reply, "
               "the message bus security policy blocked the reply, the reply timeout expired, or the network "
               "connection was broken."
            << stalled;
        // The expected cause is a null string, which QCOMPARE takes as equal to an empty one.
        QTest::newRow("anything else is left to the caller")
            << int(QKeychain::OtherError) << "Unexpected" << QString();
    }
    void causeFromQtKeychainsReport()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(QString, cause);
        QCOMPARE(keychain::cause(error, text), cause);
    }

    void signingInWithoutAKeyringServiceSaysSo()
    {
        FakeService service;
        QVERIFY(service.listen());
        FakeAccount account(service);
        Relay relay(service.origin(), true, true);
        auto stored = probe(
            relay.api(QStringLiteral("login"), QJsonObject{{QStringLiteral("name"), account.name},
                                                           {QStringLiteral("password"), account.password}}));
        QTRY_VERIFY_WITH_TIMEOUT(stored->done, 30000);
        // The cause is put in full-width parentheses inside the sentence about saving the login,
        // and the whole text is compared.
        QCOMPARE(stored->error,
                 QStringLiteral("无法在钥匙串保存登录状态（系统中没有运行钥匙串服务，请安装并启动 "
                                "gnome-keyring 等 Secret Service 程序）"));
        // The same relay is asked again after the failed save. Here the comparison stops within
        // the cause, leaving the end of the sentence open.
        auto restored = probe(relay.restoreCredential());
        QTRY_VERIFY_WITH_TIMEOUT(restored->done, 30000);
        QVERIFY2(restored->error.startsWith(QStringLiteral(
                     "暂时无法恢复登录，请使用已保存的账号重新登录（系统中没有运行钥匙串服务")),
                 qPrintable(restored->error));
    }
};

// The moc include below has to follow the class, because a Q_OBJECT class defined in a .cpp file
// needs its generated code in the same unit.
QTEST_MAIN(TestKeychainCause)
#include "tst_keychaincause.moc"
