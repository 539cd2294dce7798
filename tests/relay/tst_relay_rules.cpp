/*
 * Runs the relay's decision rules against tables of input and expected outcome. A slot ending in
 * _data declares typed columns and named rows, and Qt Test then calls the slot of the same base
 * name once per row, where QFETCH reads the columns back by name and type. The rules are called as
 * static functions, except for the cookie header, where a SessionCredential has to store a value
 * before its header is read. Optional results matter throughout: an empty optional means not
 * merged, not set or refused, which differs from an empty string.
 */
#include "relay/CommandChannel.h"
#include "relay/PublicFiles.h"
#include "relay/ServiceApi.h"
#include "relay/SessionCredential.h"

#include <QJsonDocument>
#include <QTest>

// The relay's pure rules, without a socket: how an incoming packet is matched to its request,
// which reads share one request, which cookie a reply sets and which value may be sent, and
// which public paths and addresses may be requested at all.

namespace {

// Malformed text gives an empty object here without failing, so a typo in an expected literal
// would look like an expected empty result.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

using Kind = CommandChannel::Incoming::Kind;

} // namespace

// Lets Kind travel through QVariant, which addColumn and QFETCH rely on. The macro specializes a
// template of the global namespace, so it has to stay outside the anonymous one.
Q_DECLARE_METATYPE(Kind)

class TestRelayRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void incomingPackets_data()
    {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonObject>("result");
        QTest::newRow("result") << QByteArray(R"({"type":"result","id":"A1","result":{"a":1}})")
                                << Kind::Result << "A1" << QString() << parse(R"({"a":1})");
        QTest::newRow("result without result") << QByteArray(R"({"type":"result","id":"A1"})") << Kind::Result
                                               << "A1" << QString() << QJsonObject();
        // A result of the wrong JSON type reads as an empty object and the packet still counts as
        // an answer, not as a failure.
        QTest::newRow("result not an object") << QByteArray(R"({"type":"result","id":"A1","result":"x"})")
                                              << Kind::Result << "A1" << QString() << QJsonObject();
        // Only a text error turns a result into a failure. The 7 is passed over, and the result
        // with b survives.
        QTest::newRow("numeric error is a result")
            << QByteArray(R"({"type":"result","id":"A1","error":7,"result":{"b":true}})") << Kind::Result
            << "A1" << QString() << parse(R"({"b":true})");
        QTest::newRow("error text") << QByteArray(R"({"type":"result","id":"A1","error":"不可用"})")
                                    << Kind::Failure << "A1" << QStringLiteral("不可用") << QJsonObject();
        // The presence of a text error decides, not its length, and the result beside it is
        // dropped. QString compares null and empty as equal, so it is the kind column that proves
        // this row.
        QTest::newRow("empty error text still fails")
            << QByteArray(R"({"type":"result","id":"A1","error":"","result":{"a":1}})") << Kind::Failure
            << "A1" << QString("") << QJsonObject();
        // The number 5 is not converted to "5"; the id comes out empty.
        QTest::newRow("numeric id matches nothing")
            << QByteArray(R"({"type":"result","id":5,"result":{}})") << Kind::Result << QString() << QString()
            << QJsonObject();
        QTest::newRow("progress") << QByteArray(R"({"type":"progress","id":"A1","step":2})") << Kind::Progress
                                  << "A1" << QString() << QJsonObject();
        // The id is left empty although the packet carries A1, so an event cannot be taken for the
        // answer to a request.
        QTest::newRow("pushed event") << QByteArray(R"({"type":"state","id":"A1","threadId":"t"})")
                                      << Kind::Event << QString() << QString() << QJsonObject();
        // Without a usable type the packet falls back to an event, even when it has an id and a
        // result like a real answer.
        QTest::newRow("no type") << QByteArray(R"({"id":"A1","result":{"a":1}})") << Kind::Event << QString()
                                 << QString() << QJsonObject();
        QTest::newRow("type not text") << QByteArray(R"({"type":1,"id":"A1"})") << Kind::Event << QString()
                                       << QString() << QJsonObject();
        QTest::newRow("type differs in case") << QByteArray(R"({"type":"Result","id":"A1","result":{"a":1}})")
                                              << Kind::Event << QString() << QString() << QJsonObject();
    }
    void incomingPackets()
    {
        QFETCH(QByteArray, packet);
        QFETCH(Kind, kind);
        QFETCH(QString, id);
        QFETCH(QString, error);
        QFETCH(QJsonObject, result);
        const auto incoming = CommandChannel::Incoming::read(QJsonDocument::fromJson(packet).object());
        QCOMPARE(incoming.kind, kind);
        QCOMPARE(incoming.id, id);
        QCOMPARE(incoming.error, error);
        QCOMPARE(incoming.result, result);
    }

    void mergedReads_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("withProgress");
        QTest::addColumn<bool>("merged");
        // Progress belongs to one caller's request, so the same four actions lose their key as
        // soon as progress is wanted.
        for (const char *action : {"list", "subscribe", "models", "projects"}) {
            QTest::addRow("%s", action) << action << false << true;
            QTest::addRow("%s with progress", action) << action << true << false;
        }
        // "List" shows that action names are matched by case, and the quotes in the row name keep
        // the empty action visible in the output.
        for (const char *action : {"send", "open", "create", "history", "pinUnlock", "List", ""})
            QTest::addRow("other: '%s'", action) << action << false << false;
    }
    void mergedReads()
    {
        QFETCH(QString, action);
        QFETCH(bool, withProgress);
        QFETCH(bool, merged);
        // The first two differ only in key order, at the top and inside nested; the array 2, 3
        // keeps its order in both. The third changes limit from 15 to 16 and nothing else.
        const QJsonObject fields = parse(R"({"deviceId":"d1","limit":15,"nested":{"b":1,"a":[2,3]}})");
        const QJsonObject reordered = parse(R"({"nested":{"a":[2,3],"b":1},"limit":15,"deviceId":"d1"})");
        const QJsonObject other = parse(R"({"deviceId":"d1","limit":16,"nested":{"b":1,"a":[2,3]}})");
        const auto key = CommandChannel::mergeKey(action, fields, withProgress);
        QCOMPARE(key.has_value(), merged);
        // Rows without a key must stop here. For "list with progress" the key is empty, while the
        // calls below pass false and would get a real one, so the next comparison would fail.
        if (!merged)
            return;
        // The same fields in any order share a key; any other value, or another action, does not.
        QCOMPARE(CommandChannel::mergeKey(action, reordered, false), key);
        QVERIFY(CommandChannel::mergeKey(action, other, false) != key);
        // The other action has to be one that merges too. With an action such as "send" the key
        // would be empty and differ from this one without proving that the action is part of the
        // key.
        const QString otherAction = action == QLatin1String("list") ? QStringLiteral("models") : "list";
        QVERIFY(CommandChannel::mergeKey(otherAction, fields, false) != key);
    }

    // Qt hands several Set-Cookie headers over as one value of lines.
    void sessionCookieFromSetCookie_data()
    {
        QTest::addColumn<QByteArray>("setCookie");
        QTest::addColumn<QString>("expected"); // null: the reply sets no session cookie
        QTest::newRow("session") << QByteArray("session=new1; Path=/; HttpOnly") << "new1";
        QTest::newRow("after another") << QByteArray("theme=dark\nsession=new2") << "new2";
        QTest::newRow("first of two wins") << QByteArray("session=one\nsession=two") << "one";
        // The "" literal makes a QString that is empty but not null, so this row expects a cookie
        // with an empty value. QString() in the rows below is null and expects no cookie.
        QTest::newRow("empty value ends the session") << QByteArray("session=; Max-Age=0") << "";
        QTest::newRow("other cookie only") << QByteArray("tracking=1") << QString();
        QTest::newRow("name is case-sensitive") << QByteArray("Session=x") << QString();
        QTest::newRow("prefix is another name") << QByteArray("session2=x") << QString();
        QTest::newRow("garbage") << QByteArray(";;==;") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void sessionCookieFromSetCookie()
    {
        QFETCH(QByteArray, setCookie);
        QFETCH(QString, expected);
        // Comparing optionals keeps "no session cookie" apart from "session cookie emptied", which
        // a plain QString comparison would treat as equal.
        QCOMPARE(ServiceApi::sessionCookie(setCookie),
                 expected.isNull() ? std::nullopt : std::optional<QString>(expected));
    }

    void cookieValuesFitForAHeader_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("usable");
        QTest::newRow("token") << "abc123" << true;
        QTest::newRow("base64 with padding") << "eyJ1Ijo1fQ==" << true;
        QTest::newRow("punctuation") << "a-b_c.d~e!f" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("space") << "a b" << false;
        QTest::newRow("semicolon") << "a;b" << false;
        QTest::newRow("comma") << "a,b" << false;
        QTest::newRow("quote") << "a\"b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        // Put into a header unchanged, this value would end the line and begin a second header.
        QTest::newRow("line break") << "a\r\nSet-Cookie: x=1" << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("delete") << "a\x7f" << false;
        QTest::newRow("not ASCII") << QStringLiteral("会话") << false;
        // Built from a QChar because a "\0" literal would end at its first character and only
        // repeat the empty row.
        QTest::newRow("nul") << QString(QChar(0)) << false;
    }
    void cookieValuesFitForAHeader()
    {
        QFETCH(QString, value);
        QFETCH(bool, usable);
        QCOMPARE(SessionCredential::usable(value), usable);
        // Only a usable value ever becomes a header line.
        SessionCredential credential(false);
        // The value is stored even when it is unusable, to show that the header then stays empty:
        // "abc123" gives session=abc123, while "a;b" gives an empty byte array.
        credential.store(value);
        QCOMPARE(credential.header(), usable ? "session=" + value.toUtf8() : QByteArray());
    }

    void publicAndPackagePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("publicFile");
        QTest::addColumn<bool>("package");
        QTest::newRow("client list") << "/clients.json" << true << false;
        // The client list matches as a whole, so a query makes it another path, whereas the
        // community page under /themes/ may carry one.
        QTest::newRow("client list with query") << "/clients.json?x=1" << false << false;
        QTest::newRow("theme registry") << "/themes/registry.json" << true << false;
        // Escapes as such are allowed; what counts is what they decode to.
        QTest::newRow("theme picture, escaped") << "/themes/p/%E6%B9%96%20a.jpg" << true << false;
        QTest::newRow("community page with query") << "/themes/community?page=2&q=a%2Bb" << true << false;
        QTest::newRow("themes without slash") << "/themes" << false << false;
        QTest::newRow("themes lookalike") << "/themesx/a" << false << false;
        QTest::newRow("package") << "/updates/orvaneai/orvane-1.2.3.tar.gz" << false << true;
        // Two dots in a row refuse a package even inside a file name, where they are no path
        // segment.
        QTest::newRow("package dots in a name") << "/updates/orvaneai/orvane..deb" << false << false;
        QTest::newRow("other update folder") << "/updates/other/orvane.deb" << false << false;
        QTest::newRow("dot dot") << "/themes/../api/me" << false << false;
        QTest::newRow("dot segment") << "/themes/./a" << false << false;
        QTest::newRow("encoded dot dot") << "/themes/%2e%2E/api/me" << false << false;
        // One round of decoding turns %252e into %2e, and only a second turns that into a dot. The
        // next row needs three rounds, so a check after a single decoding would let both through.
        QTest::newRow("double encoded") << "/themes/%252e%252e/api/me" << false << false;
        QTest::newRow("triple encoded") << "/updates/orvaneai/%25252e%25252e/x" << false << false;
        QTest::newRow("encoded slash") << "/themes/..%2fapi/me" << false << false;
        QTest::newRow("backslash") << "/themes/..\\api" << false << false;
        QTest::newRow("encoded nul") << "/themes/a%00.json" << false << false;
        QTest::newRow("relative") << "themes/a" << false << false;
        QTest::newRow("other host") << "https://evil.example/themes/a" << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void publicAndPackagePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, publicFile);
        QFETCH(bool, package);
        // Both rules see each row, so a theme path must also fail as a package and a package must
        // fail as a public file.
        QCOMPARE(PublicFiles::publicPathAllowed(path), publicFile);
        QCOMPARE(PublicFiles::packagePathAllowed(path), package);
    }

    void addressesStayOnTheOrigin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // null: refused
        // A path with a leading slash replaces the base's own path, which is why /base/ is absent
        // from the expected address.
        QTest::newRow("absolute path") << "/themes/a.json"
                                       << "https://svc.example:8443/themes/a.json";
        QTest::newRow("query kept") << "/themes/c?page=2"
                                    << "https://svc.example:8443/themes/c?page=2";
        // It begins with a slash like a path, but URL resolution reads what follows the two
        // slashes as a host.
        QTest::newRow("scheme relative") << "//evil.example/themes/a" << QString();
        QTest::newRow("other host") << "https://evil.example:8443/themes/a" << QString();
        QTest::newRow("other scheme") << "http://svc.example:8443/themes/a" << QString();
        // With no port given, https means 443, which is not the origin's 8443.
        QTest::newRow("other port") << "https://svc.example/themes/a" << QString();
        QTest::newRow("user info") << "https://u@evil.example:8443/themes/a" << QString();
        // %zz is no valid escape. A tolerant QUrl would repair it, so the refusal depends on
        // strict parsing.
        QTest::newRow("not a strict URL") << "/themes/%zz" << QString();
    }
    void addressesStayOnTheOrigin()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const auto url = PublicFiles::resolve(QUrl(QStringLiteral("https://svc.example:8443/base/")), path);
        QCOMPARE(url.has_value(), !expected.isNull());
        // A refused path has no address to compare; a wrong refusal has already failed the
        // comparison above.
        if (url)
            QCOMPARE(url->toString(), expected);
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestRelayRules)
#include "tst_relay_rules.moc"
