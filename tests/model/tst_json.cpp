/*
 * Checks the typed readers that pull values out of parsed JSON objects, the canonical serialiser,
 * and the text describe() gives for a thrown error. Each reader is fed small literal documents
 * through parse(), and a value of the wrong JSON type has to come back as the empty, false or
 * absent result instead of being converted. Text and flag cases are table-driven, while lists,
 * number limits and key order are checked inline.
 */
#include "model/Json.h"
#include "model/RelayError.h"

#include <QJsonDocument>
#include <QTest>
#include <cmath>
#include <limits>

class TestJson : public QObject
{
    Q_OBJECT

private:
    // Malformed text, or a root that is not an object, gives an empty object without any
    // complaint, so a literal with a typo would act like a missing key. Keep the literals well
    // formed.
    static QJsonObject parse(const char *text) { return QJsonDocument::fromJson(text).object(); }

private Q_SLOTS:
    void string_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << QByteArray(R"({"k":"值"})") << QStringLiteral("值");
        QTest::newRow("missing") << QByteArray(R"({})") << QString();
        QTest::newRow("null") << QByteArray(R"({"k":null})") << QString();
        QTest::newRow("number") << QByteArray(R"({"k":42})") << QString();
        QTest::newRow("list") << QByteArray(R"({"k":["a"]})") << QString();
        QTest::newRow("bool") << QByteArray(R"({"k":true})") << QString();
    }
    void string()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, expected);
        QCOMPARE(json::string(parse(document.constData()), "k"), expected);
    }

    void flag_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QByteArray(R"({"k":true})") << true;
        QTest::newRow("false") << QByteArray(R"({"k":false})") << false;
        // Only a JSON true counts: the text "true" and the number 1 both read as false.
        QTest::newRow("text true") << QByteArray(R"({"k":"true"})") << false;
        QTest::newRow("one") << QByteArray(R"({"k":1})") << false;
        QTest::newRow("missing") << QByteArray(R"({})") << false;
        QTest::newRow("object") << QByteArray(R"({"k":{}})") << false;
    }
    void flag()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, expected);
        QCOMPARE(json::flag(parse(document.constData()), "k"), expected);
    }

    void rowsAndStrings()
    {
        QCOMPARE(json::rows(parse(R"({"k":[{},{"a":1},{}]})"), "k").size(), 3);
        // One element of the wrong type empties the whole list; the two good objects before "x"
        // are not returned.
        QVERIFY(json::rows(parse(R"({"k":[{},{},"x"]})"), "k").isEmpty());
        QVERIFY(json::rows(parse(R"({"k":{"a":{}}})"), "k").isEmpty());
        QCOMPARE(json::strings(parse(R"({"k":["a","b"]})"), "k"), QStringList({"a", "b"}));
        QVERIFY(json::strings(parse(R"({"k":["a",1]})"), "k").isEmpty());
    }

    void integerRange()
    {
        // The fallback -1 lies outside the default range, so an absent result cannot pass for 15.
        QCOMPARE(json::integer(parse(R"({"k":15})"), "k").value_or(-1), 15);
        QVERIFY(!json::integer(parse(R"({"k":1e300})"), "k"));
        QVERIFY(!json::integer(parse(R"({"k":-1})"), "k"));
        QVERIFY(!json::integer(parse(R"({"k":1.5})"), "k"));
        QVERIFY(!json::integer(parse(R"({"k":"15"})"), "k"));
        const qint64 widest = std::numeric_limits<qint64>::max();
        // This is 2^63, one above the widest qint64. Converted to double, widest itself rounds up
        // to 2^63, so a plain "value <= widest" done in doubles would let it through.
        QVERIFY(!json::integer(parse(R"({"k":9223372036854775808})"), "k", 0, widest));
        QVERIFY(!json::integer(parse(R"({"k":-1e19})"), "k", -widest - 1, widest));
        QCOMPARE(json::integer(parse(R"({"k":-3})"), "k", -5, 5).value_or(0), -3);
        QVERIFY(!json::integer(parse(R"({"k":6})"), "k", -5, 5));
        // JSON text cannot express NaN, so the object is built directly.
        QJsonObject nan{{"k", std::nan("")}};
        QVERIFY(!json::number(nan, "k"));
    }

    void canonicalSortsKeys()
    {
        // The y and x pair sits in an object inside a list, so sorting has to reach nested objects
        // too.
        QCOMPARE(json::canonical(parse(R"({"b":1,"a":[{"y":2,"x":1}]})")),
                 QByteArray(R"({"a":[{"x":1,"y":2}],"b":1})"));
    }

    void errorDescription()
    {
        // Caught through the std::exception base, so describe() must recover the Chinese message
        // from a base reference.
        try {
            throw RelayError(QStringLiteral("电脑未返回有效解锁授权"));
        } catch (const std::exception &error) {
            QCOMPARE(describe(error), QStringLiteral("电脑未返回有效解锁授权"));
        }
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
