/*
 * Runs base64::strict() over a table of texts, each paired with the bytes it must give or with an
 * empty optional where it must refuse. For accepted rows the expected bytes are also encoded again
 * and must reproduce the text, which holds the table itself to the canonical spelling.
 */
#include "model/Base64.h"

#include <QTest>

// Strict Base64: exactly one text per byte string is accepted, every other spelling is refused.
class TestBase64 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyCanonicalTextsDecode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        const auto none = std::optional<QByteArray>();
        const auto bytes = [](const QByteArray &b) { return std::optional<QByteArray>(b); };
        // 44 bytes: the text ends in one "=", after a character with two unused bits.
        const QByteArray tail = QByteArray::fromHex(
            "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b00");
        const QString tailText = QString::fromLatin1(tail.toBase64());
        // The altered copy of this text further down replaces the character before a single "=",
        // so it relies on this ending.
        QVERIFY(tailText.endsWith(QLatin1String("=")) && !tailText.endsWith(QLatin1String("==")));

        // Empty text is a success with zero bytes: the optional holds a value, unlike none.
        QTest::newRow("empty") << QString() << bytes(QByteArray());
        QTest::newRow("one byte") << "Zg==" << bytes("f");
        QTest::newRow("two bytes") << "Zm8=" << bytes("fo");
        QTest::newRow("three bytes") << "Zm9v" << bytes("foo");
        QTest::newRow("every alphabet character")
            << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
            << bytes(QByteArray::fromBase64(
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
        QTest::newRow("a longer text") << tailText << bytes(tail);
        // "f" fills only the top two bits of the second character: g is 100000, while h is 100001
        // and sets a bit that no byte uses.
        QTest::newRow("unused bits before ==, lowest") << "Zh==" << none;
        QTest::newRow("unused bits before ==, highest") << "Zn==" << none;
        QTest::newRow("unused bits before =") << "Zm9=" << none;
        // Raises the last character before "=" by one: the text ends in "OwA=" and becomes "OwB=",
        // setting the lowest unused bit.
        QTest::newRow("unused bits at the end of a longer text")
            << tailText.chopped(2) + QChar(tailText.at(tailText.size() - 2).unicode() + 1) + "=" << none;
        QTest::newRow("padding missing") << "Zg" << none;
        QTest::newRow("one padding character missing") << "Zg=" << none;
        QTest::newRow("padding where none belongs") << "Zm9v====" << none;
        QTest::newRow("padding inside") << "Zg==Zm9v" << none;
        QTest::newRow("padding then a character") << "Zm=v" << none;
        QTest::newRow("padding alone") << "====" << none;
        // QByteArray::fromBase64() skips characters outside its alphabet by default, so merely
        // forwarding to it would accept this text.
        QTest::newRow("line break") << "Zm9v\nZm9v" << none;
        QTest::newRow("trailing line break") << "Zm9v\n" << none;
        QTest::newRow("space") << "Zm9 v" << none;
        QTest::newRow("URL-safe alphabet") << "-_-_" << none;
        QTest::newRow("full-width letters") << "Ｚｍ９ｖ" << none;
    }
    void onlyCanonicalTextsDecode()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QByteArray>, bytes);
        QCOMPARE(base64::strict(text), bytes);
        // What is accepted is exactly what the standard encoder writes.
        if (bytes)
            QCOMPARE(QString::fromLatin1(bytes->toBase64()), text);
    }
};

QTEST_GUILESS_MAIN(TestBase64)
#include "tst_base64.moc"
