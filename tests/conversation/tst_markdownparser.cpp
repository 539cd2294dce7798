/*
 * Feeds short texts to the markdown parser and compares the result with a compact string form
 * built by the describe() overloads, one for a block, one for a list of blocks and one for inline
 * text. Most grammar rules live in data tables, where a row holds the markup and the form it must
 * give. The later tests cover link targets on their way into a message and back out, what the two
 * process-wide caches accept, and how the texts of blocks share memory. The caches are emptied
 * before each test row, so a row depends only on its own calls.
 */
#include "conversation/markdown/InlineParser.h"
#include "conversation/markdown/MarkdownCache.h"
#include "conversation/markdown/MarkdownParser.h"

#include <QTest>

// The block grammar, table rows, inline runs, link targets and the two caches.
namespace {

// "kind[payload]:text", tables as "table:a,b/1,2"; ids are checked separately.
QString describe(const MarkdownBlock &block)
{
    // Level, marker and language stand in front of the text, so "h3:x ###" checks both that three
    // marks were counted and that the closing ones stayed in the text.
    switch (block.kind()) {
    case MarkdownBlock::Kind::Heading:
        return QStringLiteral("h%1:%2").arg(block.level()).arg(block.text());
    case MarkdownBlock::Kind::Code:
        return QStringLiteral("code[%1]:%2").arg(block.info(), block.text());
    case MarkdownBlock::Kind::List:
        return QStringLiteral("list[%1]:%2").arg(block.info(), block.text());
    case MarkdownBlock::Kind::Paragraph:
        return QStringLiteral("p:") + block.text();
    case MarkdownBlock::Kind::Quote:
        return QStringLiteral("quote:") + block.text();
    case MarkdownBlock::Kind::Rule:
        return QStringLiteral("rule");
    case MarkdownBlock::Kind::Table: {
        // Each row lists its own number of cells, and empty cells show as bare commas: "甲,b,/,x"
        // is 甲, b and an empty cell above an empty cell and x.
        QStringList rows;
        for (int r = 0; r < block.rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < block.cellCount(r); ++c)
                row.append(block.cell(r, c));
            rows.append(row.join(u','));
        }
        return QStringLiteral("table:") + rows.join(u'/');
    }
    }
    return {};
}

// One string per block, so a single comparison also checks the number of blocks and their order.
QStringList describe(const MarkdownBlocks &blocks)
{
    QStringList result;
    for (const MarkdownBlock &block : blocks)
        result.append(describe(block));
    return result;
}

// Plain text as it is; a styled run as "{strong,em,strike,code,link=target:text}".
QString describe(const InlineText &text)
{
    // Text without any style or link may come with no runs at all; it then stands for one plain
    // piece.
    if (text.runs.isEmpty())
        return text.text;
    QString result;
    // Runs must lie in order, side by side, from the first character to the last. For 这是重要的 with
    // runs of 2, 2 and 1 characters, covered goes 0, 2, 4, 5. A gap or an overlap returns a
    // message in place of the text, so the comparison fails and shows where.
    qsizetype covered = 0;
    for (const InlineRun &run : text.runs) {
        if (run.start != covered)
            return QStringLiteral("(gap at %1)").arg(covered);
        covered = run.start + run.length;
        const QString piece = text.text.mid(run.start, run.length);
        // Tags come in this fixed order however the markup is nested, so "*a **b** c*" gives
        // "{strong,em:b}" for its middle part.
        QStringList tags;
        if (run.styles & InlineRun::Strong)
            tags.append("strong");
        if (run.styles & InlineRun::Emphasis)
            tags.append("em");
        if (run.styles & InlineRun::Strike)
            tags.append("strike");
        if (run.styles & InlineRun::Code)
            tags.append("code");
        // A run names its link by its place in text.links, and a negative number means none.
        // Images sit in the same list and differ by their flag.
        if (run.link >= 0)
            tags.append((text.links[run.link].image ? "image=" : "link=") + text.links[run.link].target);
        result += tags.isEmpty() ? piece : u'{' + tags.join(u',') + u':' + piece + u'}';
    }
    // Catches runs that are joined correctly but stop before the end of the text, or go past it.
    if (covered != text.text.size())
        return QStringLiteral("(runs end at %1 of %2)").arg(covered).arg(text.text.size());
    return result;
}

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name without that ending, which
// Qt Test then runs once per row.
class TestMarkdownParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each row as well as each test, so nothing cached by an earlier row can answer
    // for a later one.
    void init() { MarkdownCache::clearCaches(); }

    void blocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // U+3000 has to count as a blank, both alone on a line and as indentation before markup.
        const QString ideographicSpace = QString(QChar(0x3000));

        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("only blank lines") << "  \n\t\n" + ideographicSpace << QStringList{};
        QTest::newRow("tilde fence keeps blank and indented lines")
            << "~~~conf\nlet a = 1\n\n  b\n~~~\ntext" << QStringList{"code[conf]:let a = 1\n\n  b", "p:text"};
        QTest::newRow("unclosed fence runs to the end") << "~~~\nx" << QStringList{"code[]:x"};
        QTest::newRow("unclosed fence swallows markup") << "```\n# h\n- x" << QStringList{"code[]:# h\n- x"};
        // Only the kind of mark that opened a block can close it. Words after the closing marks do
        // not prevent the closing, and they are dropped: " ignored" appears in neither block.
        QTest::newRow("backtick line inside a tilde block")
            << "~~~\n```\ny\n~~~ ignored\nafter" << QStringList{"code[]:```\ny", "p:after"};
        QTest::newRow("tilde line inside a backtick block")
            << "```py\na\n~~~\n```" << QStringList{"code[py]:a\n~~~"};
        // A fence takes exactly three marks and the rest of the line is the language, so "````js"
        // gives "`js". Blanks before the language stay, as in " sh".
        QTest::newRow("fourth backtick and space stay in the language")
            << "````js\nx\n```\n``` sh\ny\n```" << QStringList{"code[`js]:x", "code[ sh]:y"};
        QTest::newRow("empty fence body") << "```\n```" << QStringList{"code[]:"};
        // Blanks are cut from the end of the language only. The last fence has no line after it
        // and still gives a block, with empty text.
        QTest::newRow("language stops at the blanks ending its line")
            << "```py \t\nx\n```\ntext\n~~~rust\u3000 " << QStringList{"code[py]:x", "p:text", "code[rust]:"};
        // Indentation before the marks is accepted but not taken off the body, so "  x" keeps its
        // two spaces.
        QTest::newRow("indented fence") << "  ```\n  x\n  ```" << QStringList{"code[]:  x"};
        QTest::newRow("table then paragraph")
            << "| a | b |\n|---|:--:|\n| 1 | 2 |\n\nafter" << QStringList{"table:a,b/1,2", "p:after"};
        // The bar is needed in the first line, not in the separator. Without one, the same dashes
        // stay paragraph text, as in the row "line one" further down.
        QTest::newRow("dashes under a barred line are a separator")
            << "a | b\n---" << QStringList{"table:a,b"};
        // "a | b" alone would be paragraph text; the paragraph must look at the line after it to
        // know that a table begins here.
        QTest::newRow("paragraph stops before a table")
            << "text\na | b\n---|---" << QStringList{"p:text", "table:a,b"};
        QTest::newRow("cells lose every kind of blank at both ends, empty cells stay")
            << "|\u3000甲\u3000| b\t||\n|-|-|-|\n|| x |" << QStringList{"table:甲,b,/,x"};
        // The second row keeps its third cell although the header has two: rows are neither cut
        // nor filled up to the header's width.
        QTest::newRow("table ends at a line without a bar")
            << "a|b\n-|-\n1|2|3\nplain" << QStringList{"table:a,b/1,2,3", "p:plain"};
        QTest::newRow("separator with another character is no table")
            << "a | b\n--x|--" << QStringList{"p:a | b\n--x|--"};
        // A heading needs one to six marks and then a plain space. A tab, another character or the
        // end of the line after the marks leaves a paragraph.
        QTest::newRow("heading needs a space") << "#Title" << QStringList{"p:#Title"};
        QTest::newRow("seven marks") << "####### x" << QStringList{"p:####### x"};
        QTest::newRow("closing marks stay") << "### x ###" << QStringList{"h3:x ###"};
        // Exactly one space is taken after the marks, so the second one becomes part of the
        // heading's text.
        QTest::newRow("extra spaces stay") << "##  two" << QStringList{"h2: two"};
        QTest::newRow("mark then tab") << "#\tx" << QStringList{"p:#\tx"};
        QTest::newRow("marks only") << "###" << QStringList{"p:###"};
        QTest::newRow("indented by an ideographic space")
            << ideographicSpace + "# 标题" << QStringList{"h1:标题"};
        // Lines are not joined, and only one mark is taken from each, so ">> c" leaves "> c".
        // Blanks go from both ends of the text.
        QTest::newRow("quotes are one block per line")
            << "> a\n>   b  \n>> c" << QStringList{"quote:a", "quote:b", "quote:> c"};
        // The indented line after an item starts a paragraph of its own and keeps its indentation.
        QTest::newRow("list item has no continuation")
            << "- one\n  continued" << QStringList{"list[-]:one", "p:  continued"};
        // The marker is kept whole with its punctuation, "1)" or "12.", and one space after it is
        // dropped, so "-  two spaces" keeps the second.
        QTest::newRow("list markers") << "1) first\n12. twelfth\n* star\n+ plus\n-  two spaces"
                                      << QStringList{"list[1)]:first", "list[12.]:twelfth", "list[*]:star",
                                                     "list[+]:plus", "list[-]: two spaces"};
        // Digits of other scripts number an item too, and the marker stays as written instead of
        // being turned into an ASCII number.
        QTest::newRow("full-width digits are digits") << "１. 第一" << QStringList{"list[１.]:第一"};
        QTest::newRow("dash without space") << "-item" << QStringList{"p:-item"};
        // Dashes are a rule only where a new block can start. After a paragraph line they join it,
        // and they do not turn it into a heading either.
        QTest::newRow("rule under paragraph text stays in it")
            << "line one\n---" << QStringList{"p:line one\n---"};
        QTest::newRow("rules") << "---\n\n***\n\n___" << QStringList{"rule", "rule", "rule"};
        // A rule is exactly three marks side by side. With spaces between them the first dash is a
        // list marker and "- -" is the item's text.
        QTest::newRow("not rules") << "----\n\n- - -" << QStringList{"p:----", "list[-]:- -"};
        // "#x" is no heading, yet its mark ends the paragraph before it, so it becomes a second
        // paragraph instead of joining the first.
        QTest::newRow("paragraph keeps indentation and stops at markup")
            << "  indented\nnext\n#x\n> q" << QStringList{"p:  indented\nnext", "p:#x", "quote:q"};
        QTest::newRow("paragraph stops at a fence and a list item")
            << "a\n```\nb\n```\nc\n- d" << QStringList{"p:a", "code[]:b", "p:c", "list[-]:d"};
        // A line holding only "\r" does not separate paragraphs, so the text stays one block with
        // its carriage returns in place.
        QTest::newRow("carriage return is not blank") << "a\r\n\r\nb" << QStringList{"p:a\r\n\r\nb"};
        // A backtick later in the line rules out a backtick fence, whether the line starts a
        // paragraph or lies inside one. A tilde fence has no such limit, as the last row shows.
        QTest::newRow("backticks after a backtick fence make inline code, not a fence")
            << "``` aa ```\nfoo\n\nrest" << QStringList{"p:``` aa ```\nfoo", "p:rest"};
        QTest::newRow("inline triple backticks do not end a paragraph")
            << "a\n```b``` c\nd" << QStringList{"p:a\n```b``` c\nd"};
        QTest::newRow("backticks after a tilde fence are its language")
            << "~~~ a`b\nx\n~~~" << QStringList{"code[ a`b]:x"};
    }

    void blocks()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        const MarkdownBlocks blocks = MarkdownParser::blocks(text);
        QCOMPARE(describe(blocks), expected);
        // An id is the block's place in the list, counted from 0 across all kinds.
        for (qsizetype i = 0; i < blocks.size(); ++i)
            QCOMPARE(blocks[i].id(), int(i));
        // A cache hit returns the list as stored, ids included.
        QCOMPARE(MarkdownParser::blocks(text), blocks);
    }

    // Blocks are equal by what they hold, wherever in which text it lies: a document keeps the
    // layouts of the blocks that compare equal when its text changes.
    void blocksCompareByContent()
    {
        const MarkdownBlocks blocks =
            MarkdownParser::parse("# 标题\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```py\nx\n```\n- 项");
        // The same four blocks written with other blank lines, cell padding and separator lengths,
        // and a fifth after them. What the parser drops must not count when blocks are compared.
        const MarkdownBlocks moved =
            MarkdownParser::parse("\n\n# 标题  \n\n|a|b|\n|-|-|\n|  1|2 |\n\n```py\nx\n```\n- 项\n\n更多");
        const MarkdownBlocks changed =
            MarkdownParser::parse("# 标题\n\n| a | c |\n|---|---|\n| 1 | 2 |\n\n```rb\nx\n```\n- 项");
        QCOMPARE(blocks.size(), 4);
        QCOMPARE(moved.size(), 5);
        for (int b = 0; b < 4; ++b)
            QVERIFY2(blocks[b] == moved[b], qPrintable(describe(blocks[b])));
        // Lists compare as a whole: the first four blocks match, but four blocks are not five.
        QVERIFY(!(blocks == moved));
        QVERIFY(blocks[0] == changed[0]);
        QVERIFY(!(blocks[1] == changed[1])); // a cell at the same place differs
        QVERIFY(!(blocks[2] == changed[2])); // the language
        QVERIFY(blocks[3] == changed[3]);
        QVERIFY(!(blocks[0] == blocks[1]));
        const MarkdownBlocks copy = blocks;
        QVERIFY(copy == blocks);
        QVERIFY(MarkdownBlocks().isEmpty());
        QVERIFY(MarkdownBlocks() == MarkdownParser::parse("\n \n"));
    }

    // A code document's one block holds the text and language it was given, blanks and all.
    void codeBlockAsGiven()
    {
        // The text does not pass through the parser here. The language keeps its leading space and
        // its line end, while a parsed fence loses the blanks at the end of its line.
        const MarkdownBlocks blocks = MarkdownBlocks::code("int main()\n{\n}\n", " c++ \n");
        QCOMPARE(describe(blocks), QStringList{"code[ c++ \n]:int main()\n{\n}\n"});
        // A block that is no table has no rows, and asking it for a cell gives an empty string
        // instead of reading out of range.
        QCOMPARE(blocks.first().rowCount(), 0);
        QCOMPARE(blocks.first().cell(0, 0), QString());
    }

    void cells_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty cell inside") << "| a || b |" << QStringList{"a", "", "b"};
        QTest::newRow("no outer bars") << "a|b" << QStringList{"a", "b"};
        // An outer bar is an edge, not a divider. "||" holds one empty cell between its edges, and
        // a lone "|" also gives one empty cell, not two and not none.
        QTest::newRow("one bar") << "|" << QStringList{""};
        QTest::newRow("two bars") << "||" << QStringList{""};
        QTest::newRow("trimmed") << "  |  x  |\t" << QStringList{"x"};
        QTest::newRow("only a leading bar") << "| a | b" << QStringList{"a", "b"};
        // Unicode's space separators from U+00A0 to U+3000 trim; a zero-width space, a format
        // character, and the ideographic comma beside U+3000 do not.
        QTest::newRow("space separators trimmed")
            << QStringLiteral("|\u00a0a\u2009|\u1680b\u202f|\u205f\u3000c\u200a|")
            << QStringList{"a", "b", "c"};
        QTest::newRow("neighbours of the space separators kept")
            << QStringLiteral("| \u200ba\u3001 | \u2fffb\u3001\u3000 |")
            << QStringList{QStringLiteral("\u200ba\u3001"), QStringLiteral("\u2fffb\u3001")};
    }

    void cells()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        QCOMPARE(MarkdownParser::cells(line), expected);
    }

    void inlineRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // inlineText() rewrites local targets, so the rows below expect this prefix and the base64
        // of the path as it was written.
        const QString file = "orvane-file:///";

        QTest::newRow("plain") << "just text"
                               << "just text";
        QTest::newRow("strong and emphasis") << "**b** and *i*"
                                             << "{strong:b} and {em:i}";
        QTest::newRow("underscores") << "__b__ _i_"
                                     << "{strong:b} {em:i}";
        QTest::newRow("both") << "***bi***"
                              << "{strong,em:bi}";
        QTest::newRow("nested") << "*a **b** c*"
                                << "{em:a }{strong,em:b}{em: c}";
        // An underscore with letters on both sides opens nothing, while a star in the same place
        // does, as the next row shows.
        QTest::newRow("intraword underscore is text") << "snake_case_word"
                                                      << "snake_case_word";
        QTest::newRow("intraword star") << "a*b*c"
                                        << "a{em:b}c";
        QTest::newRow("between Chinese characters") << "这是**重要**的"
                                                    << "这是{strong:重要}的";
        QTest::newRow("before Chinese punctuation") << "**注意**：先备份"
                                                    << "{strong:注意}：先备份";
        QTest::newRow("spaced star is text") << "a * b * c"
                                             << "a * b * c";
        QTest::newRow("unmatched") << "**unclosed and *half"
                                   << "**unclosed and *half";
        // The inner "**" could open as well as close. Its length and that of the first star add up
        // to 3, a multiple of three, so the two may not pair; the last star closes the first, and
        // "**" stays text.
        QTest::newRow("rule of three") << "*foo**bar*"
                                       << "{em:foo**bar}";
        // The lengths again add up to 3, but nothing follows "**", so it can only close and the
        // limit does not apply. One of its stars is used and the other is left as text.
        QTest::newRow("leftover closer") << "*a**"
                                         << "{em:a}*";
        QTest::newRow("strikethrough") << "~~old~~ new"
                                       << "{strike:old} new";
        // Only a run of exactly two tildes strikes text out.
        QTest::newRow("single and triple tildes are text") << "~a~ ~~~b~~~"
                                                           << "~a~ ~~~b~~~";
        QTest::newRow("code span") << "run `make`"
                                   << "run {code:make}";
        QTest::newRow("longer backtick run") << "``a ` b``"
                                             << "{code:a ` b}";
        // One space goes from each end of a code span if there is one at both. A span of nothing
        // but spaces, as in the next row, keeps them all.
        QTest::newRow("padding space stripped") << "` a `"
                                                << "{code:a}";
        QTest::newRow("only spaces kept") << "`  `"
                                          << "{code:  }";
        QTest::newRow("unclosed backticks") << "`open and ``x"
                                            << "`open and ``x";
        // A span ends only at a run as long as the one that opened it, so the two backticks inside
        // are part of the code.
        QTest::newRow("closer of the same length") << "`a ``b` c"
                                                   << "{code:a ``b} c";
        // Code spans bind before emphasis: the star between the backticks cannot close the one
        // before "a".
        QTest::newRow("code inside emphasis") << "*a `*` b*"
                                              << "{em:a }{em,code:*}{em: b}";
        // The backslash does not protect the backtick after it, which therefore ends the span; the
        // last backtick has no partner and stays text.
        QTest::newRow("backslash in code is literal") << "`a\\`b`"
                                                      << "{code:a\\}b`";
        QTest::newRow("web link with title") << "see [文档](https://x.org/a \"t\")"
                                             << "see {link=https://x.org/a:文档}";
        QTest::newRow("relative link rewritten") << "[a](./a.md)"
                                                 << "{link=" + file + base64("./a.md") + ":a}";
        // The angle brackets let the target contain a space. The title is read and dropped, and
        // only the path is encoded.
        QTest::newRow("angle target with space and title") << "[a](<my file.md> \"title\")"
                                                           << "{link=" + file + base64("my file.md") + ":a}";
        QTest::newRow("balanced parentheses") << "[w](https://w.org/A_(b))"
                                              << "{link=https://w.org/A_(b):w}";
        QTest::newRow("script link kept as a string") << "[x](javascript:alert(1))"
                                                      << "{link=javascript:alert(1):x}";
        QTest::newRow("styled link text") << "[**粗** t](https://x)"
                                          << "{strong,link=https://x:粗}{link=https://x: t}";
        // The inner link wins. The outer brackets and their target turn into plain text, since a
        // link cannot hold another.
        QTest::newRow("no links in links") << "[a [b](https://c) d](https://e)"
                                           << "[a {link=https://c:b} d](https://e)";
        QTest::newRow("brackets without target") << "[x] and [y]"
                                                 << "[x] and [y]";
        QTest::newRow("image as a named link") << "![截图](./p.png)"
                                               << "{image=" + file + base64("./p.png") + ":截图}";
        QTest::newRow("autolink") << "<https://a.b/c?d=1>"
                                  << "{link=https://a.b/c?d=1:https://a.b/c?d=1}";
        // The target gains "mailto:", while the text shown stays the bare address.
        QTest::newRow("mail autolink") << "<me@x.org>"
                                       << "{link=mailto:me@x.org:me@x.org}";
        // A backslash goes only where the character after it is punctuation that can be escaped;
        // before "a" it stays.
        QTest::newRow("escapes") << "\\*not\\* \\[x\\] \\a"
                                 << "*not* [x] \\a";
        QTest::newRow("line breaks and spaces kept") << "one  \n   two\tend"
                                                     << "one  \n   two\tend";
        QTest::newRow("backslash line break") << "a\\\nb"
                                              << "a\nb";
        QTest::newRow("code span keeps a link as written") << "`[x](./a.md)`"
                                                           << "{code:[x](./a.md)}";
        QTest::newRow("html is text") << "<b>bold</b> <a href=\"x\">y</a>"
                                      << "<b>bold</b> <a href=\"x\">y</a>";
        QTest::newRow("image tag is text") << "<img src=\"file:///etc/passwd\">"
                                           << "<img src=\"file:///etc/passwd\">";
        QTest::newRow("entities are text") << "&lt;tag&gt; &amp;"
                                           << "&lt;tag&gt; &amp;";
        // Flanking reads code points: an emoji is a symbol, not two surrogate "letters".
        QTest::newRow("emoji between letters and stars") << "a**😀**b"
                                                         << "a**😀**b";
        QTest::newRow("emoji inside emphasis") << "**😀**"
                                               << "{strong:😀}";
        QTest::newRow("emoji around emphasis") << "🎉**完成**🎉"
                                               << "🎉{strong:完成}🎉";
        QTest::newRow("letter outside the basic plane") << "𠀀*𠀁*𠀂"
                                                        << "𠀀{em:𠀁}𠀂";
        // Line breaks pad a span as spaces do, one at each end. In a span made only of line breaks
        // they stay, and stay line breaks, as the next row shows.
        QTest::newRow("line breaks pad a code span") << "`\nb\n` ` c\n`"
                                                     << "{code:b} {code:c}";
        QTest::newRow("only line breaks kept") << "`\n\n`"
                                               << "{code:\n\n}";
        QTest::newRow("no-break space inside a destination")
            << QStringLiteral("[a](https://x.org/a\u00a0b)")
            << QStringLiteral("{link=https://x.org/a\u00a0b:a}");
        // The alt text keeps the inner link's words but not its target, so the whole run belongs
        // to the image.
        QTest::newRow("a link in an image's alt text is alt text") << "![foo [bar](https://u)](https://v)"
                                                                   << "{image=https://v:foo bar}";
        // A run can name only one link. The picture's own target takes that place here, and the
        // outer one has no other text to show on.
        QTest::newRow("an image inside a link") << "[![b](https://i)](https://u) c"
                                                << "{image=https://i:b} c";
        // Brackets written one after another are met as one run; "]" takes them from its top.
        QTest::newRow("a run of brackets before a link") << "[[[a](https://b)"
                                                         << "[[{link=https://b:a}";
        QTest::newRow("the rest of a run opens no link around a link") << "[[a](https://b)](https://c)"
                                                                       << "[{link=https://b:a}](https://c)";
        QTest::newRow("a run of images around an image") << "![![a](https://i)](https://u)"
                                                         << "{image=https://u:a}";
        // Only the outermost "]" is followed by a target. The inner pairs have none and stay in
        // the link's text as brackets.
        QTest::newRow("a run closed one by one") << "[[[x]]](https://u) [[y]"
                                                 << "{link=https://u:[[x]]} [[y]";
        QTest::newRow("runs of brackets and images side by side") << "[![[![a](https://i)"
                                                                  << "[![[{image=https://i:a}";
    }

    void inlineRuns()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(describe(MarkdownParser::inlineText(text)), expected);
    }

    void inlineWithoutRewriteKeepsTargets()
    {
        // The inline parser by itself gives the target as written; the rewriting comes with
        // MarkdownParser::inlineText.
        const InlineText text = InlineParser::parse("[a](./a.md)");
        QCOMPARE(text.links.size(), 1);
        QCOMPARE(text.links.first().target, QStringLiteral("./a.md"));
    }

    void linksSwallowedByAnImageAreDropped()
    {
        // The link to "b" lies in the image's alt text and leaves the list. Runs must then be
        // numbered by what remains, so the link to "d" is 1, not 2.
        const InlineText text = InlineParser::parse("![x [y](b)](c) [z](d)");
        QCOMPARE(text.links.size(), 2);
        QCOMPARE(text.links[0].target, QStringLiteral("c"));
        QVERIFY(text.links[0].image);
        QCOMPARE(text.links[1].target, QStringLiteral("d"));
        QCOMPARE(text.runs.last().link, 1);
    }

    // None of these marks finds a partner that completes any markup, so the text must come back
    // unchanged. The inputs are long enough that work growing with the square of their length
    // would make the test very slow.
    void pathologicalInputStaysText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("stars") << QString(100000, u'*');
        QTest::newRow("underscores") << QString(100000, u'_');
        QTest::newRow("brackets") << QString(50000, u'[');
        QTest::newRow("backticks") << QString(50000, u'`');
        QTest::newRow("nested brackets") << QString(10000, u'[') + "x" + QString(5000, u']');
        // The next quote ends each title, but "[" then stands where ")" would have to be, so no
        // link is completed.
        QTest::newRow("open titles") << QString("[a](b \"").repeated(10000);
        QTest::newRow("open angles") << QString("<a:b").repeated(20000);
    }

    void pathologicalInputStaysText()
    {
        QFETCH(QString, text);
        const InlineText result = MarkdownParser::inlineText(text);
        QCOMPARE(result.text, text);
        QCOMPARE(result.links.size(), 0);
    }

    void rewriteTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("dot slash") << "./a.md" << true;
        QTest::newRow("dot dot") << "../README.md" << true;
        QTest::newRow("absolute") << "/home/u/src/Relay.cpp" << true;
        // Having a scheme is not enough to be left alone: file URLs are rewritten like paths, and
        // "C:" is taken as a drive, not a scheme.
        QTest::newRow("file url") << "file:///etc/hosts" << true;
        QTest::newRow("bare relative") << "docs/readme.md" << true;
        QTest::newRow("fragment") << "#section" << true;
        QTest::newRow("host without scheme") << "example.com/x" << true;
        QTest::newRow("drive letter") << "C:\\src\\a.cpp" << true;
        QTest::newRow("Chinese path") << "文档/说明.md" << true;
        QTest::newRow("web") << "https://example.com/docs" << false;
        QTest::newRow("mail") << "mailto:a@b.c" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,x" << false;
    }

    void rewriteTarget()
    {
        QFETCH(QString, target);
        QFETCH(bool, rewritten);
        const QString result = MarkdownParser::rewriteTarget(target);
        // Both directions are checked: a rewritten target must decode to the original, and one
        // left alone must pass through openTarget unchanged.
        QCOMPARE(result, rewritten ? "orvane-file:///" + base64(target) : target);
        // A click hands the owner what the message wrote.
        QCOMPARE(MarkdownParser::openTarget(result), target);
    }

    // A target that cannot be decoded comes back whole, prefix included, instead of as an empty or
    // damaged path.
    void openTargetRefusesBadEncodings_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not base64") << "orvane-file:///!!!!"
                                    << "orvane-file:///!!!!";
        // Seven characters, where complete base64 comes in groups of four.
        QTest::newRow("cut short") << "orvane-file:///Li9hLm1"
                                   << "orvane-file:///Li9hLm1";
        // This is well-formed base64, but what it decodes to is not UTF-8 text.
        QTest::newRow("not UTF-8") << "orvane-file:///" + QString("/w==") << "orvane-file:////w==";
        // "%4C" is an L, so percent signs have to be undone before the base64 is read. In the row
        // after it "%20" stays, since only this one scheme is decoded.
        QTest::newRow("percent-encoded") << "orvane-file:///Li9h%4Cm1k"
                                         << "./a.md";
        QTest::newRow("other scheme") << "https://x.org/?q=%20"
                                      << "https://x.org/?q=%20";
    }

    void openTargetRefusesBadEncodings()
    {
        QFETCH(QString, target);
        QFETCH(QString, expected);
        QCOMPARE(MarkdownParser::openTarget(target), expected);
    }

    void cacheLimits_data()
    {
        QTest::addColumn<bool>("blockCache");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cached");
        // The limits count UTF-8 bytes and include the limit itself. With "ab" added this is
        // 131,072 bytes and is cached; with "abc" it is one too many. Either text has under 44,000
        // characters, so counting characters would wrongly cache both.
        const QString chinese = QString(43690, QChar(0x4E2D)); // 131,070 bytes of UTF-8
        QTest::newRow("blocks 200,000 bytes") << true << QString(200000, u'a') << false;
        QTest::newRow("blocks exactly 131,072") << true << QString(131072, u'a') << true;
        QTest::newRow("blocks 131,073") << true << QString(131073, u'a') << false;
        QTest::newRow("blocks 131,072 in UTF-8") << true << chinese + "ab" << true;
        QTest::newRow("blocks 131,073 in UTF-8") << true << chinese + "abc" << false;
        QTest::newRow("inline exactly 32,768") << false << QString(32768, u'a') << true;
        QTest::newRow("inline 32,769") << false << QString(32769, u'a') << false;
    }

    void cacheLimits()
    {
        QFETCH(bool, blockCache);
        QFETCH(QString, text);
        QFETCH(bool, cached);
        if (blockCache) {
            // The result is not needed; the call is made for what it leaves in the cache.
            MarkdownParser::blocks(text);
            QCOMPARE(MarkdownCache::blockCache().contains(text), cached);
        } else {
            MarkdownParser::inlineText(text);
            QCOMPARE(MarkdownCache::inlineCache().contains(text), cached);
        }
    }

    // Short texts of one parse share buffers; each must still behave as a string of its own.
    void blockTextsStandAlone()
    {
        // Declared outside the inner scope so that both strings live on after the blocks are
        // destroyed.
        QString cell;
        QString heading;
        {
            const MarkdownBlocks blocks =
                MarkdownParser::parse("# 标题\n\n| a | bb | ccc |\n|---|---|---|\n| 1 | 22 | 333 |\n\n- 项");
            QCOMPARE(describe(blocks), (QStringList{"h1:标题", "table:a,bb,ccc/1,22,333", "list[-]:项"}));
            for (const MarkdownBlock &block : blocks) {
                for (const QString &text : {block.text(), block.info()})
                    QCOMPARE(text.utf16()[text.size()], u'\0');
                for (int r = 0; r < block.rowCount(); ++r)
                    for (int c = 0; c < block.cellCount(r); ++c) {
                        const QString text = block.cell(r, c);
                        QCOMPARE(text.utf16()[text.size()], u'\0');
                    }
            }
            cell = blocks[1].cell(0, 1);
            // The append must move this copy to memory of its own. Written in place, the new
            // character would land on whatever follows "bb" in the buffer, which the checks of the
            // other cells would show.
            cell.append(u"尾");
            QCOMPARE(cell, QStringLiteral("bb尾"));
            QCOMPARE(blocks[1].cell(0, 2), QStringLiteral("ccc"));
            QCOMPARE(blocks[1].cell(1, 0), QStringLiteral("1"));
            QCOMPARE(blocks[1].cell(1, 1), QStringLiteral("22"));
            QCOMPARE(blocks[1].cell(1, 2), QStringLiteral("333"));
            // A column past the end of the row gives an empty string.
            QCOMPARE(blocks[1].cell(1, 3), QString());
            heading = blocks[0].text();
        }
        // Outlives the blocks it came from, and changes alone once it is the last holder.
        QCOMPARE(heading, QStringLiteral("标题"));
        heading.append(u'!');
        QCOMPARE(heading, QStringLiteral("标题!"));
        QCOMPARE(cell, QStringLiteral("bb尾"));
    }

    // A cached inline text keeps its own characters, never a larger buffer its text came from.
    void inlineCacheKeepsNoParseBuffer()
    {
        // Two hundred more rows make the text of the whole parse much larger than any header cell,
        // so a cached text that still held on to it would fail the capacity check.
        const MarkdownBlocks blocks = MarkdownParser::parse("| 单元格 | **粗** |\n|---|---|\n" +
                                                            QStringLiteral("| 行 | 值 |\n").repeated(200));
        for (int c = 0; c < blocks.first().cellCount(0); ++c) {
            const QString cell = blocks.first().cell(0, c);
            const InlineText shown = MarkdownParser::inlineText(cell);
            const std::optional<InlineText> cached = MarkdownCache::inlineCache().value(cell);
            QVERIFY(cached);
            QCOMPARE(*cached, shown);
            QVERIFY(cached->text.capacity() < cell.size() + 64);
        }
        QString large;
        // Reserves far more than the nine characters need. There is no markup in them, the case in
        // which a result could simply share its input; the cached text must be a copy with room
        // for fewer than 9 + 64 characters.
        large.reserve(4096);
        large.append(u"大缓冲区里的短文本");
        MarkdownParser::inlineText(large);
        const std::optional<InlineText> cached = MarkdownCache::inlineCache().value(large);
        QVERIFY(cached);
        QCOMPARE(cached->text, large);
        QVERIFY(!cached->text.isSharedWith(large));
        QVERIFY(cached->text.capacity() < large.size() + 64);
    }

    void clearingEmptiesBothCaches()
    {
        // Both texts are far below the size limits, so these calls put one entry into each cache
        // before the clearing.
        MarkdownParser::blocks("# a");
        MarkdownParser::inlineText("*a*");
        MarkdownCache::clearCaches();
        QVERIFY(!MarkdownCache::blockCache().contains("# a"));
        QVERIFY(!MarkdownCache::inlineCache().contains("*a*"));
    }
};

QTEST_GUILESS_MAIN(TestMarkdownParser)
#include "tst_markdownparser.moc"
