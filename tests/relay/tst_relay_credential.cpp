/*
 * Checks that a persistent Relay keeps its session cookie in the system keychain across restarts
 * and drops it when the session ends. Each test runs a Relay against a local FakeService, while
 * three helpers go straight to the keychain item, so a test can plant a value beforehand and see
 * what is left afterwards. The item is removed before and after each test, because all tests share
 * that one entry. Relay calls are coroutines wrapped in a probe, and the test spins the event loop
 * until the probe reports done.
 */
#include "relay/Relay.h"
#include "support/FakeService.h"
#include "support/TaskProbe.h"

#include <QCoroSignal>
#include <QTest>
#include <qt6keychain/keychain.h>

namespace {

using Http = FakeService::HttpReply;

// This pair has to match the service and account the relay itself uses, or the helpers would look
// at a different item than the one under test.
const QString service = QStringLiteral("top.plevo.orvane.macos");
const QString account = QStringLiteral("session");

// Reads the keychain item directly, outside the relay: nullopt when there is none.
std::optional<QByteArray> storedItem()
{
    QKeychain::ReadPasswordJob job(service);
    // The job lives on the stack, so it must not delete itself when it finishes.
    job.setAutoDelete(false);
    // Without a secure store the job reports an error instead of falling back to plain-text
    // storage.
    job.setInsecureFallback(false);
    job.setKey(account);
    // Keychain jobs finish asynchronously; the nested loop turns this one into a blocking call.
    // The signal is connected before start() so the finish cannot be missed.
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    // A missing item is an expected result and stays distinct from an empty value. Other errors
    // abort the run, since QVERIFY cannot be used in a function that returns a value.
    if (job.error() == QKeychain::EntryNotFound)
        return std::nullopt;
    if (job.error() != QKeychain::NoError)
        qFatal("keychain read failed: %s", qPrintable(job.errorString()));
    return job.binaryData();
}

void writeItem(const QByteArray &value)
{
    QKeychain::WritePasswordJob job(service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(account);
    job.setBinaryData(value);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    QVERIFY2(job.error() == QKeychain::NoError, qPrintable(job.errorString()));
}

// The job's error is not looked at, so removing an item that does not exist passes too, as happens
// in init() on an empty keyring.
void removeItem()
{
    QKeychain::DeletePasswordJob job(service);
    job.setAutoDelete(false);
    job.setKey(account);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

} // namespace

class TestRelayCredential : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeService> m_service;

    // The third constructor argument turns keychain storage on;
    // testingRelayKeepsTheCookieInMemoryOnly() leaves it out.
    std::unique_ptr<Relay> persistentRelay()
    {
        return std::make_unique<Relay>(m_service->origin(), true, true);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping in initTestCase() skips the whole class, so no keychain job starts without a
        // session bus.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a Secret Service (run under scripts/with-keyring.sh)");
    }
    void init()
    {
        removeItem();
        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->listen());
    }
    void cleanup()
    {
        m_service.reset();
        removeItem();
    }

    void loginRestoreConnectLogout()
    {
        m_service->api(QStringLiteral("login"), Http::json({{QStringLiteral("name"), QStringLiteral("林")}})
                                                    .withCookie("session=s3cr3t-V1; Path=/; HttpOnly"));
        m_service->api(QStringLiteral("logout"), Http::json({}));
        {
            // This relay is gone before the item is read, so the next one can get the cookie from
            // nowhere but the keychain.
            auto relay = persistentRelay();
            auto login = probe(relay->api(QStringLiteral("login"),
                                          QJsonObject{{QStringLiteral("name"), QStringLiteral("林")}}));
            QTRY_VERIFY_WITH_TIMEOUT(login->done, 10000);
            QCOMPARE(login->error, QString());
        }
        // The bare value is stored: "session=s3cr3t-V1; Path=/; HttpOnly" becomes "s3cr3t-V1".
        QCOMPARE(storedItem(), std::optional<QByteArray>("s3cr3t-V1"));

        // A fresh relay (the next launch) restores the session and presents it on the channel.
        auto relay = persistentRelay();
        // Constructing a relay does not load the item; restoreCredential() has to be called first.
        QVERIFY(!relay->cookie());
        auto restore = probe(relay->restoreCredential());
        QTRY_VERIFY_WITH_TIMEOUT(restore->done, 10000);
        QCOMPARE(restore->error, QString());
        QCOMPARE(relay->cookie(), std::optional<QString>(QStringLiteral("s3cr3t-V1")));
        relay->connect();
        QTRY_VERIFY(relay->isConnected());
        const auto handshakes = m_service->handshakes();
        QCOMPARE(handshakes.size(), 1);
        QCOMPARE(handshakes[0].header("Cookie"), QByteArray("session=s3cr3t-V1"));
        QCOMPARE(handshakes[0].header("Origin"), m_service->origin().toString().toUtf8());
        // Counts by name, ignoring case as HTTP does, to catch a second Origin header that a
        // lookup by name could hide.
        int origins = 0;
        for (const auto &header : handshakes[0].headers)
            origins += header.first.compare("Origin", Qt::CaseInsensitive) == 0;
        QCOMPARE(origins, 1);

        auto logout = probe(relay->api(QStringLiteral("logout"), QJsonObject()));
        QTRY_VERIFY_WITH_TIMEOUT(logout->done, 10000);
        QCOMPARE(logout->error, QString());
        QVERIFY(!relay->cookie());
        QCOMPARE(storedItem(), std::nullopt);

        // With the item gone, restoring ends with the request to sign in.
        auto next = persistentRelay();
        auto again = probe(next->restoreCredential());
        QTRY_VERIFY_WITH_TIMEOUT(again->done, 10000);
        QCOMPARE(again->error, QStringLiteral("请登录岚驿 AI 账号"));
    }

    void unauthorizedRemovesTheItem()
    {
        writeItem("old");
        auto relay = persistentRelay();
        int expired = 0;
        // The callback is expected once for the 401, which here hits a session restored from the
        // keychain.
        relay->onUnauthorized = [&expired] { ++expired; };
        auto restore = probe(relay->restoreCredential());
        QTRY_VERIFY_WITH_TIMEOUT(restore->done, 10000);
        m_service->api(QStringLiteral("me"), Http::json({}, 401));
        auto me = probe(relay->api(QStringLiteral("me")));
        QTRY_VERIFY_WITH_TIMEOUT(me->done, 10000);
        QCOMPARE(me->error, QStringLiteral("请求失败（401）"));
        QCOMPARE(expired, 1);
        QVERIFY(!relay->cookie());
        QCOMPARE(storedItem(), std::nullopt);
    }

    // Nothing is restored first, so the relay holds no cookie in memory, yet an empty session
    // value in a 200 reply still has to erase the item.
    void emptySessionCookieRemovesTheItem()
    {
        writeItem("old");
        auto relay = persistentRelay();
        m_service->api(QStringLiteral("me"), Http::json({}).withCookie("session="));
        auto me = probe(relay->api(QStringLiteral("me")));
        QTRY_VERIFY_WITH_TIMEOUT(me->done, 10000);
        QCOMPARE(me->error, QString());
        QCOMPARE(storedItem(), std::nullopt);
    }

    // The bytes ff fe are not valid UTF-8, and a CR LF inside the value would start a new header
    // line if it were sent as a cookie.
    void unusableItemsDoNotRestore_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not utf-8") << QByteArray("\xff\xfe", 2);
        QTest::newRow("header injection") << QByteArray("abc\r\nX-Evil: 1");
    }
    void unusableItemsDoNotRestore()
    {
        QFETCH(QByteArray, stored);
        writeItem(stored);
        auto relay = persistentRelay();
        auto restore = probe(relay->restoreCredential());
        QTRY_VERIFY_WITH_TIMEOUT(restore->done, 10000);
        // The text differs from the one for a missing item, so the user learns that something was
        // saved but could not be read.
        QCOMPARE(restore->error,
                 QStringLiteral("暂时无法恢复登录，请使用已保存的账号重新登录（保存的登录信息无法读取）"));
        QVERIFY(!relay->cookie());
    }

    // Without the third argument the relay neither reads nor writes the keychain: restoring
    // succeeds with no cookie, and a login leaves the planted item as it was.
    void testingRelayKeepsTheCookieInMemoryOnly()
    {
        writeItem("keep-me");
        Relay relay(m_service->origin(), true);
        auto restore = probe(relay.restoreCredential());
        QTRY_VERIFY(restore->done);
        QCOMPARE(restore->error, QString());
        QVERIFY(!relay.cookie());
        m_service->api(QStringLiteral("login"), Http::json({}).withCookie("session=memory"));
        auto login = probe(relay.api(QStringLiteral("login"), QJsonObject()));
        QTRY_VERIFY(login->done);
        QCOMPARE(relay.cookie(), std::optional<QString>(QStringLiteral("memory")));
        QCOMPARE(storedItem(), std::optional<QByteArray>("keep-me"));
    }
};

QTEST_GUILESS_MAIN(TestRelayCredential)
#include "tst_relay_credential.moc"
