#include "conversation/markdown/MarkdownParser.h"
#include "conversation/markdown/MarkdownStream.h"

#include <QRandomGenerator>
#include <QTest>

// A growing text parsed from near its end gives the blocks of a parse of the whole text, at
// every length, whatever constructs the text holds and wherever it is cut.
class TestMarkdownStream : public QObject
{
    Q_OBJECT

private:
    // Lines that open, continue or close every construct of the grammar, blank lines inside
    // and outside fenced code among them.
    static QString randomText(QRandomGenerator &random, int lines)
    {
        static const QStringList pieces{
            QStringLiteral(""),
            QStringLiteral(""),
            QStringLiteral("  "),
            QStringLiteral("\t"),
            QStringLiteral("这是一段中文说明。"),
            QStringLiteral("plain text, **bold** and `code`"),
            QStringLiteral("```"),
            QStringLiteral("```cpp"),
            QStringLiteral("~~~"),
            QStringLiteral("```a``` b"),
            QStringLiteral("  ```  "),
            QStringLiteral("| 列 | b |"),
            QStringLiteral("|---|---|"),
            QStringLiteral("a | b"),
            QStringLiteral("--- | ---"),
            QStringLiteral("# 标题"),
            QStringLiteral("###### h6"),
            QStringLiteral("- 项目"),
            QStringLiteral("12. item"),
            QStringLiteral("> 引用"),
            QStringLiteral("---"),
            QStringLiteral("***"),
            QStringLiteral("[link](./a.md)"),
            QStringLiteral("text\r"),
            QStringLiteral("\u3000"),
            QStringLiteral("*"),
            QStringLiteral("`"),
        };
        QStringList text;
        for (int i = 0; i < lines; ++i)
            text << pieces[int(random.bounded(pieces.size()))];
        return text.join(QLatin1Char('\n'));
    }

private Q_SLOTS:
    void growingTextParsesAsAWhole_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("seed %u", seed) << seed;
    }
    void growingTextParsesAsAWhole()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        for (int document = 0; document < 12; ++document) {
            const QString text = randomText(random, 20 + int(random.bounded(40)));
            MarkdownStream stream;
            for (qsizetype length = 0; length < text.size();) {
                length = qMin(text.size(), length + 1 + qsizetype(random.bounded(24)));
                const QString shown = text.first(length);
                const MarkdownBlocks expected = MarkdownParser::parse(shown);
                const MarkdownBlocks actual = stream.parse(shown);
                if (actual != expected)
                    QFAIL(qPrintable(QStringLiteral("differs at %1 of: %2").arg(length).arg(text)));
            }
        }
    }

    // Prose sets its earlier paragraphs aside; a text that changes before that place, or
    // shrinks, is parsed whole again and still right.
    void settlesAndStartsOverWhenTheStartChanges()
    {
        MarkdownStream stream;
        const QString prose = QStringLiteral("第一段。\n\n- 项目\n\n```\n代码\n\n更多\n```\n\n第二段");
        QCOMPARE(stream.parse(prose), MarkdownParser::parse(prose));
        QCOMPARE(stream.parse(prose + QStringLiteral("继续")),
                 MarkdownParser::parse(prose + QStringLiteral("继续")));
        QVERIFY(stream.settled() > 0);
        QVERIFY(stream.settled() <= prose.indexOf(QStringLiteral("第二段")));
        const QString edited = QStringLiteral("改") + prose;
        QCOMPARE(stream.parse(edited), MarkdownParser::parse(edited));
        const QString shorter = prose.first(4);
        QCOMPARE(stream.parse(shorter), MarkdownParser::parse(shorter));
    }

    // A table set aside keeps every cell, with prose or another table after it.
    void tablesSetAsideKeepTheirCells()
    {
        MarkdownStream stream;
        QString text = QStringLiteral("| 文件 | 改动 |\n|---|---|\n| a.cpp | +1 |\n\n");
        for (const QString &more :
             {QStringLiteral("说明\n\n"), QStringLiteral("| x | y |\n|---|---|\n| 1 | 2 |\n\n"),
              QStringLiteral("结尾")}) {
            text += more;
            const MarkdownBlocks blocks = stream.parse(text);
            QCOMPARE(blocks, MarkdownParser::parse(text));
            QCOMPARE(blocks.first().cellCount(1), 2);
            QCOMPARE(blocks.first().cell(1, 1), QStringLiteral("+1"));
        }
        QVERIFY(stream.settled() > 0);
    }

    // A blank line inside fenced code that is still open is never a place to start afresh.
    void openFenceIsNotSetAside()
    {
        MarkdownStream stream;
        QString text = QStringLiteral("说明\n\n```\nint a;\n\n");
        QCOMPARE(stream.parse(text), MarkdownParser::parse(text));
        for (const QString &more :
             {QStringLiteral("int b;\n\n"), QStringLiteral("```\n\n"), QStringLiteral("尾")}) {
            text += more;
            QCOMPARE(stream.parse(text), MarkdownParser::parse(text));
        }
        QCOMPARE(stream.parse(text).last().text(), QStringLiteral("尾"));
    }
};

QTEST_GUILESS_MAIN(TestMarkdownStream)
#include "tst_markdownstream.moc"
