/*
 * Drives the relay's three kinds of HTTP call, JSON API calls, public files and package downloads,
 * against a local FakeService. A call is started through a probe, the event loop spins until the
 * probe is done, and then its value or error is compared along with the requests the service
 * recorded. Each test gets a fresh service and a relay that keeps its cookie in memory, with
 * m_unauthorized counting how often the relay reports an expired session. Tests about servers that
 * stay silent or disappear build their own QTcpServer or Relay.
 */
#include "model/Durations.h"
#include "relay/NetworkFailure.h"
#include "relay/Relay.h"
#include "support/Barrier.h"
#include "support/FakeService.h"
#include "support/TaskProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Http = FakeService::HttpReply;

// Errors are compared as exact user-facing texts, so changing the wording in the relay means
// changing it here too.
const QString badPublicPath = QStringLiteral("主题地址无效");
const QString publicFailed = QStringLiteral("主题暂时无法加载，请重试或选择本地精选");
const QString badPackagePath = QStringLiteral("安装包地址无效");

} // namespace

class TestRelayHttp : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<Relay> m_relay;
    // One test object serves all the test functions, so init() has to set this back to zero.
    int m_unauthorized = 0;

    // Gives the relay a session cookie the way the service does: a 200 login with Set-Cookie.
    void signIn(const QByteArray &value = "abc123")
    {
        // The service must have its login reply before the call goes out. The cookie is then taken
        // from Set-Cookie without its attributes, so the default gives "abc123".
        m_service->api(QStringLiteral("login"), Http::json({{QStringLiteral("name"), QStringLiteral("林")}})
                                                    .withCookie("session=" + value + "; Path=/; HttpOnly"));
        auto login = probe(m_relay->api(QStringLiteral("login"),
                                        QJsonObject{{QStringLiteral("name"), QStringLiteral("林")}}));
        QTRY_VERIFY(login->done);
        QCOMPARE(login->error, QString());
        QCOMPARE(m_relay->cookie(), std::optional<QString>(QString::fromUtf8(value)));
        // Forgets the login request, so tests that sign in first can count and inspect their own
        // requests alone.
        m_service->clearRecords();
    }

private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->listen());
        // Built after listen(), because the relay is given the service's origin, port included.
        m_relay = std::make_unique<Relay>(m_service->origin(), true);
        m_unauthorized = 0;
        m_relay->onUnauthorized = [this] { ++m_unauthorized; };
    }
    void cleanup()
    {
        // The relay goes first, while the service it may still be connected to exists. A test may
        // already have reset the service, which makes the second reset a no-op.
        m_relay.reset();
        m_service.reset();
    }

    void getCarriesOriginAndCookieOnlyWhenHeld()
    {
        m_service->api(QStringLiteral("me"), Http::json({{QStringLiteral("name"), QStringLiteral("林")}}));
        auto anonymous = probe(m_relay->api(QStringLiteral("me")));
        QTRY_VERIFY(anonymous->done);
        QCOMPARE(anonymous->value->value(QStringLiteral("name")).toString(), QStringLiteral("林"));
        auto first = m_service->requests(QStringLiteral("/api/me"));
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].method, QByteArray("GET"));
        QCOMPARE(first[0].header("Origin"), m_service->origin().toString().toUtf8());
        QVERIFY(!first[0].hasHeader("Cookie"));

        signIn();
        auto known = probe(m_relay->api(QStringLiteral("me")));
        QTRY_VERIFY(known->done);
        const auto second = m_service->requests(QStringLiteral("/api/me"));
        // One, not two: signIn() cleared the record of the anonymous request.
        QCOMPARE(second.size(), 1);
        QCOMPARE(second[0].header("Cookie"), QByteArray("session=abc123"));
    }

    // Passing a JSON object makes the call a POST; leaving it out, as for "me" above, makes it a
    // GET. The body has no spaces, and non-ASCII text goes out as UTF-8 rather than as escapes.
    void postSendsCompactJson()
    {
        auto call = probe(m_relay->api(QStringLiteral("knowledge/save"),
                                       QJsonObject{{QStringLiteral("text"), QStringLiteral("资料")}}));
        QTRY_VERIFY(call->done);
        const auto sent = m_service->requests(QStringLiteral("/api/knowledge/save"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].method, QByteArray("POST"));
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent[0].body, QByteArray(R"({"text":"资料"})"));
    }

    // Names are matched exactly and with case, so "Me" is refused although "me" is accepted.
    void unknownNamesAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("other") << "diagnostics";
        QTest::newRow("traversal") << "../me";
        QTest::newRow("empty") << "";
        QTest::newRow("case") << "Me";
    }
    void unknownNamesAreRefused()
    {
        QFETCH(QString, name);
        auto call = probe(m_relay->api(name));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QStringLiteral("接口不支持"));
        // A request sent by mistake could reach the service after the call has ended, so the
        // barrier comes before the check that nothing arrived.
        QVERIFY(barrier::settle(m_relay.get(), *m_service));
        QVERIFY(m_service->requests().isEmpty());
    }

    // The service's own text is used when the body is a JSON object whose "error" is a non-empty
    // string. Otherwise the status is shown: {"error":3} with 403 gives 请求失败（403）.
    void failureStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("500 empty error") << 500 << QByteArray(R"({"error":""})") << "请求失败（500）";
        QTest::newRow("500 error text") << 500 << QByteArray(R"({"error":"服务维护中"})") << "服务维护中";
        QTest::newRow("500 not json") << 500 << QByteArray("<html>oops") << "请求失败（500）";
        QTest::newRow("403 error number") << 403 << QByteArray(R"({"error":3})") << "请求失败（403）";
        QTest::newRow("404 array") << 404 << QByteArray(R"(["x"])") << "请求失败（404）";
    }
    void failureStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        m_service->api(QStringLiteral("pair"), Http::bytes(body, status, "application/json"));
        auto call = probe(m_relay->api(QStringLiteral("pair"), QJsonObject()));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, error);
    }

    // On a 200, a body that is not a JSON object counts as success with an empty object, so
    // callers do not get a parse error.
    void okBodiesThatAreNotObjectsGiveEmptyObjects_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        // The length is given because the data starts with a zero byte, where a C string would
        // end.
        QTest::newRow("garbage") << QByteArray("\x00\xff{", 3);
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("number") << QByteArray("12");
    }
    void okBodiesThatAreNotObjectsGiveEmptyObjects()
    {
        QFETCH(QByteArray, body);
        m_service->api(QStringLiteral("me"), Http::bytes(body));
        auto call = probe(m_relay->api(QStringLiteral("me")));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QString());
        QCOMPARE(*call->value, QJsonObject());
    }

    void redirectIsNotFollowedAndCarriesNoCookie()
    {
        signIn();
        // One redirect is a 302 to an absolute address, the other a 307 to a relative one; a 307
        // asks the client to repeat the request with the same method.
        m_service->api(QStringLiteral("me"),
                       Http::redirect(m_service->origin().toString() + QStringLiteral("/elsewhere")));
        m_service->api(
            QStringLiteral("security"),
            Http::redirect(QStringLiteral("/elsewhere"), 307).withHeader("Content-Type", "application/json"));
        // The target really exists, so a redirect that was followed would show up as a success and
        // as a recorded request.
        m_service->publicFile(QStringLiteral("/elsewhere"), "secret");
        auto me = probe(m_relay->api(QStringLiteral("me")));
        auto security = probe(m_relay->api(QStringLiteral("security")));
        QTRY_VERIFY(me->done && security->done);
        QCOMPARE(me->error, QStringLiteral("请求失败（302）"));
        QCOMPARE(security->error, QStringLiteral("请求失败（307）"));
        QVERIFY(barrier::settle(m_relay.get(), *m_service));
        QVERIFY(m_service->requests(QStringLiteral("/elsewhere")).isEmpty());
        // A redirect is a failed call but not an expired session: the callback stays silent and
        // the cookie is kept.
        QCOMPARE(m_unauthorized, 0);
        QVERIFY(m_relay->cookie());
    }

    // The callback fires when a held cookie is turned down. Without a cookie there is no session
    // to lose, and for login and register a 401 is the answer to that attempt, so those rows
    // expect 0. The cookie is gone afterwards in every row.
    void unauthorizedExpiresTheSession_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withCookie");
        QTest::addColumn<int>("callbacks");
        QTest::newRow("me with cookie") << "me" << true << 1;
        QTest::newRow("me without cookie") << "me" << false << 0;
        QTest::newRow("login with cookie") << "login" << true << 0;
        QTest::newRow("register with cookie") << "register" << true << 0;
        QTest::newRow("knowledge with cookie") << "knowledge" << true << 1;
    }
    void unauthorizedExpiresTheSession()
    {
        QFETCH(QString, name);
        QFETCH(bool, withCookie);
        QFETCH(int, callbacks);
        // Signing in comes before the reply under test is set, because the "login" row replaces
        // the very reply that signIn() needs.
        if (withCookie)
            signIn();
        m_service->api(name, Http::json({{QStringLiteral("error"), QStringLiteral("请重新登录")}}, 401));
        auto call = probe(m_relay->api(name, QJsonObject()));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QStringLiteral("请重新登录"));
        QCOMPARE(m_unauthorized, callbacks);
        QVERIFY(!m_relay->cookie());
    }

    // Every row starts from the cookie "abc123" that signIn() sets. The first Set-Cookie named
    // session decides: a value replaces the cookie and an empty value removes it. Headers with
    // other names, or that cannot be parsed, leave it alone.
    void setCookieVariants_data()
    {
        QTest::addColumn<QByteArrayList>("setCookies"); // one Set-Cookie header each
        QTest::addColumn<QString>("expected");          // null: no cookie afterwards
        QTest::newRow("session") << QByteArrayList{"session=new1; Path=/"} << "new1";
        QTest::newRow("second of two") << QByteArrayList{"theme=dark", "session=new2"} << "new2";
        QTest::newRow("first session wins") << QByteArrayList{"session=one", "session=two"} << "one";
        QTest::newRow("empty value removes") << QByteArrayList{"session=; Max-Age=0"} << QString();
        QTest::newRow("other cookie only keeps") << QByteArrayList{"tracking=1"} << "abc123";
        QTest::newRow("garbage keeps") << QByteArrayList{";;==;"} << "abc123";
    }
    void setCookieVariants()
    {
        QFETCH(QByteArrayList, setCookies);
        QFETCH(QString, expected);
        signIn();
        Http reply = Http::json({});
        // Each call adds one more Set-Cookie header to the same reply, in row order.
        for (const QByteArray &setCookie : setCookies)
            reply.withCookie(setCookie);
        m_service->api(QStringLiteral("me"), reply);
        auto call = probe(m_relay->api(QStringLiteral("me")));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QString());
        // A null expected string stands for no cookie at all, which is why the removing row uses
        // QString() and not "".
        QCOMPARE(m_relay->cookie(), expected.isNull() ? std::nullopt : std::optional<QString>(expected));
    }

    // A cookie is taken from successful replies; a 403 that carries one must not sign the user in.
    void cookieOnAFailedReplyIsIgnored()
    {
        m_service->api(QStringLiteral("login"),
                       Http::json({{QStringLiteral("error"), QStringLiteral("密码错误")}}, 403)
                           .withCookie("session=evil"));
        auto call = probe(m_relay->api(QStringLiteral("login"), QJsonObject()));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QStringLiteral("密码错误"));
        QVERIFY(!m_relay->cookie());
    }

    // The reply is a 200 with a new session value, which any other call would store; for logout,
    // clearing wins.
    void logoutClearsEvenANewCookie()
    {
        signIn();
        m_service->api(QStringLiteral("logout"), Http::json({}).withCookie("session=fresh"));
        auto call = probe(m_relay->api(QStringLiteral("logout"), QJsonObject()));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QString());
        QVERIFY(!m_relay->cookie());
    }

    // A lock during the request fails the knowledge calls even though the service answered 200,
    // while "security" goes through. Its null error means success.
    void knowledgeAcrossALockFails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("knowledge/save") << "knowledge/save"
                                        << "资料访问已锁定";
        QTest::newRow("knowledge") << "knowledge"
                                   << "资料访问已锁定";
        QTest::newRow("security") << "security" << QString();
    }
    void knowledgeAcrossALockFails()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        Relay *relay = m_relay.get();
        // The handler runs when the request has reached the service and before the reply leaves,
        // so the lock falls in the middle of the call without any timing tricks.
        m_service->onHttp(QStringLiteral("/api/") + name, [relay](const FakeService::HttpRequest &) {
            relay->invalidateAccess(QStringLiteral("d1")); // the lock lands while the request runs
            return std::optional<Http>(Http::json({{QStringLiteral("ok"), true}}));
        });
        auto call = probe(m_relay->api(name, QJsonObject()));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, error.isNull() ? QString() : error);
    }

    void publicFilesAreFetchedWithoutCredentials()
    {
        signIn();
        m_service->publicFile(QStringLiteral("/clients.json"), R"({"clients":[]})");
        m_service->publicFile(QStringLiteral("/themes/registry.json"), "{}");
        auto clients = probe(m_relay->publicData(QStringLiteral("/clients.json")));
        auto registry = probe(m_relay->publicData(QStringLiteral("/themes/registry.json")));
        QTRY_VERIFY(clients->done && registry->done);
        QCOMPARE(*clients->value, QByteArray(R"({"clients":[]})"));
        QCOMPARE(*registry->value, QByteArray("{}"));
        // Covers every recorded request. The login is not among them since signIn() cleared it; it
        // would carry an Origin and fail the check.
        for (const auto &request : m_service->requests()) {
            QVERIFY(!request.hasHeader("Cookie"));
            QVERIFY(!request.hasHeader("Origin"));
        }
    }

    // What may be fetched is /clients.json exactly, or a path that stays under /themes/. Encoded
    // forms are refused as well, even double ones: %252e decodes to %2e, which decodes to a dot.
    void publicPathsOutsideTheirFoldersAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("query on clients") << "/clients.json?x=1";
        QTest::newRow("updates") << "/updates/orvaneai/a.deb";
        QTest::newRow("other host") << "https://evil.example/themes/a";
        QTest::newRow("scheme relative") << "//evil.example/themes/a";
        QTest::newRow("dot dot") << "/themes/../api/me";
        QTest::newRow("dot") << "/themes/./a/../../api/me";
        QTest::newRow("encoded dot dot") << "/themes/%2e%2e/api/me";
        QTest::newRow("encoded upper") << "/themes/%2E%2E/api/me";
        QTest::newRow("double encoded") << "/themes/%252e%252e/api/me";
        QTest::newRow("encoded slash") << "/themes/..%2fapi/me";
        QTest::newRow("backslash") << "/themes/..\\api\\me";
        QTest::newRow("relative") << "themes/a";
        QTest::newRow("empty") << "";
    }
    void publicPathsOutsideTheirFoldersAreRefused()
    {
        QFETCH(QString, path);
        // With a real answer behind /api/me, a path that escaped its folder would return data
        // instead of failing for some other reason.
        m_service->api(QStringLiteral("me"), Http::json({{QStringLiteral("leak"), true}}));
        auto call = probe(m_relay->publicData(path));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, badPublicPath);
        QVERIFY(barrier::settle(m_relay.get(), *m_service));
        QVERIFY(m_service->requests().isEmpty());
    }

    // The limit is inclusive: 20971520 bytes pass and 20971521 fail, with the same text as any
    // other bad answer.
    void publicFileSizeLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly 20 MiB") << 20 * 1024 * 1024 << true;
        QTest::newRow("one byte more") << 20 * 1024 * 1024 + 1 << false;
    }
    void publicFileSizeLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, accepted);
        m_service->publicFile(QStringLiteral("/themes/big.jpg"), QByteArray(size, 'p'));
        auto call = probe(m_relay->publicData(QStringLiteral("/themes/big.jpg")));
        // Waits longer than the default because the whole body of about 20 MiB has to be
        // transferred.
        QTRY_VERIFY_WITH_TIMEOUT(call->done, 20000);
        if (accepted)
            QCOMPARE(call->value->size(), size);
        else
            QCOMPARE(call->error, publicFailed);
    }

    // Unlike API calls, public files do not show the status: each of these answers gives the same
    // text, which points to the local selection.
    void publicFileFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("missing") << 404;
        QTest::newRow("redirect") << 302;
        QTest::newRow("server error") << 500;
    }
    void publicFileFailures()
    {
        QFETCH(int, status);
        m_service->serve(QStringLiteral("/themes/x.json"), Http::bytes("nope", status));
        auto call = probe(m_relay->publicData(QStringLiteral("/themes/x.json")));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, publicFailed);
    }

    // A reply still outstanding when the relay goes (its network manager takes the reply down
    // with it) ends its caller with the disconnect text; no caller stays suspended.
    void callsEndWhenTheRelayGoesFirst_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("API") << "api";
        QTest::newRow("public file") << "public";
        QTest::newRow("package") << "package";
    }
    void callsEndWhenTheRelayGoesFirst()
    {
        // One of the three probes declared below is set, depending on the row; the others stay
        // null, and that is how the lambda further down finds the running call.
        QFETCH(QString, call);
        // A server that accepts and never answers.
        QTcpServer silent;
        // No port is given, so the system picks a free one and the relay's address is built from
        // it.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> accepted;
        connect(&silent, &QTcpServer::newConnection, this,
                [&] { accepted << silent.nextPendingConnection(); });
        auto relay = std::make_unique<Relay>(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), true);
        std::shared_ptr<TaskProbe<QJsonObject>> api;
        std::shared_ptr<TaskProbe<QByteArray>> file;
        std::shared_ptr<TaskProbe<QString>> package;
        if (call == "api")
            api = probe(relay->api(QStringLiteral("me")));
        else if (call == "public")
            file = probe(relay->publicData(QStringLiteral("/themes/x.json")));
        else
            package = probe(relay->downloadPackage(QStringLiteral("/updates/orvaneai/orvane-1.2.3.tar.gz")));
        // Once the connection has arrived the call is surely in progress, so destroying the relay
        // hits an outstanding reply and not a call that has not started.
        QTRY_VERIFY(!accepted.isEmpty());
        relay.reset();
        const auto ended = [&] { return api ? api->done : file ? file->done : package->done; };
        // The probe outlives the relay, so the end of the call can still be observed after the
        // reset.
        QTRY_VERIFY(ended());
        const QString error = api ? api->error : file ? file->error : package->error;
        QCOMPARE(error, QStringLiteral("连接断开，操作结果请核对原会话；不会自动重发"));
    }

    void packageLandsInAPrivateFile()
    {
        signIn();
        // 3145735 bytes: several megabytes plus an odd tail, so the file has to be written
        // completely and not just in round blocks.
        const QByteArray bytes(3 * 1024 * 1024 + 7, 'k');
        m_service->publicFile(QStringLiteral("/updates/orvaneai/orvane-1.2.3.tar.gz"), bytes);
        auto call = probe(m_relay->downloadPackage(QStringLiteral("/updates/orvaneai/orvane-1.2.3.tar.gz")));
        QTRY_VERIFY_WITH_TIMEOUT(call->done, 10000);
        QCOMPARE(call->error, QString());
        QFile file(*call->value);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // Qt also reports the current user's own rights as the User flags. With those masked out,
        // exactly owner read and write must remain, which is mode 0600.
        QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The folder must be closed to group and others too, since an open one would reveal the
        // file names.
        const QFileInfo folder(QFileInfo(*call->value).absolutePath());
        QVERIFY(!(folder.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)));
        QVERIFY(!m_service->requests().first().hasHeader("Cookie"));
        // After a success the file belongs to the caller; the relay leaves it in place.
        file.remove();
    }

    // The body is 2097152 bytes. A limit of 2097152 accepts it, and 2097151 refuses it.
    void packageLimitAndProgress_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly the limit") << qint64(2 * 1024 * 1024) << true;
        QTest::newRow("one byte over") << qint64(2 * 1024 * 1024 - 1) << false;
        QTest::newRow("far over") << qint64(1000) << false;
    }
    void packageLimitAndProgress()
    {
        QFETCH(qint64, limit);
        QFETCH(bool, accepted);
        const QByteArray bytes(2 * 1024 * 1024, 'p');
        m_service->publicFile(QStringLiteral("/updates/orvaneai/linux/orvane.deb"), bytes);
        // A runtime folder of this test alone, so no other test's files count.
        QTemporaryDir runtime;
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        // QCOMPARE returns from the function on failure, so a guard puts the variable back on
        // every path; later tests run in the same process.
        const auto restore = qScopeGuard([&savedRuntime] { qputenv("XDG_RUNTIME_DIR", savedRuntime); });
        // Starts at -1, a value no transfer reports, so a progress callback that never ran cannot
        // look like a report of zero bytes.
        qint64 lastReceived = -1;
        auto progress = [&lastReceived](qint64 received, qint64) { lastReceived = received; };
        auto call = probe(
            m_relay->downloadPackage(QStringLiteral("/updates/orvaneai/linux/orvane.deb"), progress, limit));
        QTRY_VERIFY_WITH_TIMEOUT(call->done, 10000);
        if (accepted) {
            QCOMPARE(call->error, QString());
            QCOMPARE(QFileInfo(*call->value).size(), bytes.size());
            // The last progress report must reach the full size, so a progress bar fed from it
            // ends at 100 percent.
            QCOMPARE(lastReceived, bytes.size());
            QFile::remove(*call->value);
        } else {
            // Refused, and no partial file stays behind.
            QCOMPARE(call->error, QStringLiteral("安装包大小超出预期"));
            QCOMPARE(QDir(Relay::privateTemporaryRoot()).entryList(QDir::Files), QStringList());
        }
    }

    // The refused paths carry status 200 because it plays no part: the path is turned down by its
    // form. The last row has a valid path and fails on its 404.
    void packageFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("dot dot") << "/updates/orvaneai/../secret" << 200 << badPackagePath;
        QTest::newRow("encoded dot dot") << "/updates/orvaneai/%2e%2e/secret" << 200 << badPackagePath;
        QTest::newRow("other folder") << "/updates/other/a" << 200 << badPackagePath;
        QTest::newRow("themes") << "/themes/a" << 200 << badPackagePath;
        QTest::newRow("other host") << "https://evil.example/updates/orvaneai/a" << 200 << badPackagePath;
        QTest::newRow("missing") << "/updates/orvaneai/a.tar.gz" << 404 << "安装包下载失败";
    }
    void packageFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, error);
        m_service->serve(QStringLiteral("/updates/orvaneai/a.tar.gz"), Http::bytes("x", status));
        auto call = probe(m_relay->downloadPackage(path));
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, error);
    }

    // A request that got no answer says why in words: never the network stack's "operation
    // cancelled" for a transfer that ran out of time, which nobody cancelled.
    void failuresWithoutAnAnswerNameTheirCause_data()
    {
        // The error code travels as a plain int, which needs no type registration, and the test
        // casts it back to the enum.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        const QString network = QStringLiteral("网络不可用，请检查网络连接后重试");
        const QString refused = QStringLiteral("无法连接服务器，服务暂时不可用，请稍后重试");
        const QString silent = QStringLiteral("服务器没有响应，请检查网络或稍后重试");
        QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << network;
        QTest::newRow("network unreachable") << int(QNetworkReply::UnknownNetworkError) << network;
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << refused;
        // A connection closed by the server reads the same as a refused one: for the user, both
        // mean that the service is not available.
        QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << refused;
        QTest::newRow("transfer limit") << int(QNetworkReply::OperationCanceledError) << silent;
        QTest::newRow("connect time-out") << int(QNetworkReply::TimeoutError) << silent;
        QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError)
                             << QStringLiteral("无法与服务器建立安全连接");
        QTest::newRow("proxy") << int(QNetworkReply::ProxyNotFoundError)
                               << QStringLiteral("无法通过代理连接服务器，请检查代理设置");
        // An error outside the named groups falls back to the text passed as the second argument,
        // in real use the network stack's own description.
        QTest::newRow("other") << int(QNetworkReply::ProtocolFailure) << QStringLiteral("平台的说明");
    }
    void failuresWithoutAnAnswerNameTheirCause()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(networkfailure::describe(QNetworkReply::NetworkError(error), QStringLiteral("平台的说明")),
                 text);
    }

    // The same end to end: a service that is gone, and one that takes the connection and never
    // answers (its silence limit shortened).
    void callsWithoutAnAnswerSayWhy()
    {
        // The address is copied before the service goes. Nobody listens on that port afterwards,
        // so the connection is refused.
        const QUrl origin = m_service->origin();
        m_service.reset();
        Relay gone(origin, true);
        auto refused = probe(gone.api(QStringLiteral("me")));
        QTRY_VERIFY(refused->done);
        QCOMPARE(refused->error, QStringLiteral("无法连接服务器，服务暂时不可用，请稍后重试"));

        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held; // accepted and never read nor answered
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            // The two calls may open a connection each, and one signal can stand for several
            // pending sockets, so the loop takes them all.
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held << socket;
        });
        // Set before the relay is created and the calls start, so the shortened limit applies to
        // them. The guard restores the normal scale, which other tests in this process share.
        durations::setScale(1.0, 0.001);
        const auto restore = qScopeGuard([] { durations::setScale(1.0); });
        Relay waiting(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())), true);
        auto call = probe(waiting.api(QStringLiteral("me")));
        auto file = probe(waiting.publicData(QStringLiteral("/clients.json")));
        QTRY_VERIFY(call->done && file->done);
        // Proves that the server did take a connection, so the texts below describe silence and
        // not a failed connect.
        QVERIFY(!held.isEmpty());
        QCOMPARE(call->error, QStringLiteral("服务器没有响应，请检查网络或稍后重试"));
        QCOMPARE(file->error, QStringLiteral("服务器没有响应，请检查网络或稍后重试"));
    }

    // A service that takes the request and goes away without an answer.
    void callClosedWithoutAnAnswerSaysWhy()
    {
        QTcpServer closing;
        QVERIFY(closing.listen(QHostAddress::LocalHost));
        // The sockets belong to the server object and may be deleted before the test is done with
        // them; QPointer then turns null, and the loop below skips those entries.
        QList<QPointer<QTcpSocket>> held;
        connect(&closing, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = closing.nextPendingConnection())
                held << socket;
        });
        Relay relay(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closing.serverPort())), true);
        auto call = probe(relay.api(QStringLiteral("me")));
        // Waits for request bytes, not just a connection, so the drop happens after the request
        // was sent.
        QTRY_VERIFY(!held.isEmpty() && held.first()->bytesAvailable() > 0);
        // The server stops listening before the sockets are dropped, so a further attempt to
        // connect cannot succeed and leave the call hanging.
        closing.close();
        for (const QPointer<QTcpSocket> &socket : held)
            if (socket)
                socket->abort();
        QTRY_VERIFY(call->done);
        QCOMPARE(call->error, QStringLiteral("无法连接服务器，服务暂时不可用，请稍后重试"));
    }

    // With no answer at all, a public file must report the cause of the failure and not
    // publicFailed, which is kept for answers with a bad status or size. The exact wording is
    // checked in the tests above.
    void transferFailureIsThePlatformText()
    {
        const QUrl origin = m_service->origin();
        m_service.reset();
        Relay relay(origin, true);
        auto call = probe(relay.api(QStringLiteral("me")));
        auto file = probe(relay.publicData(QStringLiteral("/clients.json")));
        QTRY_VERIFY(call->done && file->done);
        QVERIFY(!call->error.isEmpty());
        QVERIFY(!file->error.isEmpty());
        QVERIFY(file->error != publicFailed);
    }
};

QTEST_GUILESS_MAIN(TestRelayHttp)
#include "tst_relay_http.moc"
