#include "model/TextColumns.h"

#include <QTest>

// The one rule the virtual views estimate text by: which characters take a narrow column, which a
// wide one and which none, in scripts and sequences where simpler rules went wrong.
class TestTextColumns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void count_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("narrow");
        QTest::addColumn<int>("wide");
        QTest::newRow("ASCII") << "hello, world" << 12 << 0;
        QTest::newRow("CJK ideographs") << "界面线程" << 0 << 4;
        QTest::newRow("ideograph outside the basic plane") << "𠀋𪚥" << 0 << 2;
        QTest::newRow("CJK punctuation") << "。，「」" << 0 << 4;
        QTest::newRow("Hangul syllables") << "한국어" << 0 << 3;
        QTest::newRow("Hangul jamo, leading and vowel") << "\u1100\u1161" << 0 << 1;
        QTest::newRow("hiragana and katakana") << "ひらがなカタカナ" << 0 << 8;
        QTest::newRow("half-width katakana") << "ｶﾀｶﾅ" << 4 << 0;
        QTest::newRow("full-width forms") << "ＡＢＣ１２３" << 0 << 6;
        QTest::newRow("emoji") << "😀👍" << 0 << 2;
        QTest::newRow("emoji in the basic plane") << "⌚⭐" << 0 << 2;
        QTest::newRow("emoji with a skin tone") << "👍🏽" << 0 << 1;
        QTest::newRow("joined family") << "👨‍👩‍👧" << 0 << 1;
        QTest::newRow("rainbow flag, joined with a selector") << "🏳️‍🌈" << 0 << 1;
        QTest::newRow("two flags") << "🇨🇳🇯🇵" << 0 << 2;
        QTest::newRow("keycap") << "1️⃣" << 0 << 1;
        QTest::newRow("arrow, a text symbol") << "↔x" << 2 << 0;
        QTest::newRow("combining marks") << "e\u0301a\u0308" << 2 << 0;
        QTest::newRow("Vietnamese precomposed") << "Việt Nam ạ" << 10 << 0;
        QTest::newRow("Vietnamese decomposed") << "a\u0323" << 1 << 0;
        QTest::newRow("Thai with its marks") << "ก่ที่" << 2 << 0;
        QTest::newRow("Arabic") << "مرحبا" << 5 << 0;
        QTest::newRow("Hebrew with points") << "שָׁלוֹם" << 4 << 0;
        QTest::newRow("Devanagari with a joiner") << "क्‍ष" << 2 << 0;
        QTest::newRow("mixed") << "ab中文😀" << 2 << 3;
        QTest::newRow("controls and breaks") << "a\r\n\u0085b" << 2 << 0;
        QTest::newRow("zero-width characters") << "a\u200B\u2060\uFEFFb" << 2 << 0;
        QTest::newRow("lone surrogate halves") << QString(QChar(0xD83D)) + "x" + QChar(0xDE00) << 1 << 0;
    }
    void count()
    {
        QFETCH(QString, text);
        QFETCH(int, narrow);
        QFETCH(int, wide);
        const textColumns::Count counted = textColumns::count(text);
        QCOMPARE(counted.narrow, narrow);
        QCOMPARE(counted.wide, wide);
    }

    // A tab takes as many narrow columns as the caller asks.
    void tabs()
    {
        QCOMPARE(textColumns::count(u"\tx\t", 4).narrow, 9);
        QCOMPARE(textColumns::count(u"\tx\t").narrow, 3);
    }

    // A code point alone, and after a letter, counts in a text as it does alone: the text's fast
    // paths agree with the rule for every code point of the basic plane but the surrogates and
    // the few that join or turn what comes before them into a picture.
    void countAgreesWithTheRuleAlone()
    {
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            if (QChar::isSurrogate(c) || c == 0x200D || c == 0x20E3)
                continue;
            const QChar character{char16_t(c)};
            const int columns = textColumns::of(c);
            const textColumns::Count alone = textColumns::count(QStringView(&character, 1));
            QVERIFY2(alone.narrow + 2 * alone.wide == columns, qPrintable(QString::number(c, 16)));
            const QString after = QStringLiteral("a") + character;
            const textColumns::Count both = textColumns::count(after);
            QVERIFY2(both.narrow + 2 * both.wide == columns + 1, qPrintable(QString::number(c, 16)));
        }
    }
};

QTEST_GUILESS_MAIN(TestTextColumns)
#include "tst_textcolumns.moc"
