/*
 * Drives the markdown layout, painting and widgets, and compares the results with font metrics,
 * literal sizes or a second document made afresh in the same state. The helpers at the top turn a
 * document into something comparable: an image, a list of strings, a point over a link. Tests of
 * geometry question a bare MarkdownDocument, while those of focus, clicks, the clipboard or scroll
 * bars go through NativeMarkdown or CodeBlock. Several tests read blockLayoutsMade() before and
 * after a step, and since a question about height or position may itself lay out blocks, the order
 * of calls there is part of the test. The theme and the markdown caches are shared by the whole
 * process, so they are set or cleared around the tests.
 */
#include "conversation/markdown/MarkdownCache.h"
#include "conversation/markdown/MarkdownParser.h"
#include "conversation/markdown/views/CodeBlock.h"
#include "conversation/markdown/views/MarkdownBlockLayout.h"
#include "conversation/markdown/views/MarkdownDocument.h"
#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/typography/TypographyPreferences.h"
#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

// The painted markdown document and its two views, driven offscreen.
namespace {

// The viewport width that the literal numbers below are worked out for. A table of four columns is
// 4 × 160 = 640 wide, so it overhangs by 640 − 400 = 240, the scroll offset that several tests
// expect; another width here would change all of those figures.
constexpr qreal width400 = 400;

// Body size 16, line spacing 6 and the light palette, given by position. Expected heights and
// marker widths below are computed from Fonts::sized(16), so the first number must stay in step
// with them.
MarkdownDocument::Style lightStyle()
{
    return MarkdownDocument::Style{16, 6, Theme::palette(Theme::Scheme::Light)};
}

// Scans the document's lines for a point over a link; the first found.
std::optional<QPointF> linkPoint(const MarkdownDocument &document, qreal width, const QString &target)
{
    // Probes a grid, 2 apart across and 3 apart down, which is finer than a word of body text. No
    // value means that no probe met the link, which is how the scrolled table test shows that a
    // link lies outside the viewport.
    const qreal height = document.heightForWidth(width);
    for (qreal y = 1; y < height; y += 3)
        for (qreal x = 1; x < width; x += 2)
            if (document.linkAt(QPointF(x, y), width) == target)
                return QPointF(x, y);
    return std::nullopt;
}

// Horizontal extent of the ink (pixels darker than the background) in a band of rows.
std::pair<int, int> inkColumns(const QImage &image, int top, int bottom)
{
    // The starting values are the reverse of a real extent, so a band without ink returns left
    // greater than right. For an image 26 wide that is {26, -1}, and the lower limit a caller puts
    // on the right edge then fails instead of passing by accident.
    int left = image.width();
    int right = -1;
    // The band is cut to the image and its bottom row is exclusive, so a caller may pass a band
    // that overhangs without reading pixels outside.
    for (int y = qMax(0, top); y < qMin(image.height(), bottom); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
    return {left, right};
}

// What the document's targets were made of, one line each, to compare two lists.
QStringList describe(const QList<MarkdownDocument::Target> &targets)
{
    QStringList lines;
    for (const MarkdownDocument::Target &target : targets) {
        const QRectF &r = target.rect;
        // FloatingPointShortest writes as many digits as are needed to read the same number back,
        // so two lines match only if the rectangles match exactly, not just after rounding. The
        // link and the text go in through one arg() call, which fills both places at once, so a
        // percent sign followed by a digit in a link is not taken for a place to fill.
        lines.append(QStringLiteral("%1 %2 (%3, %4 %5×%6) %7 %8")
                         .arg(target.kind == MarkdownDocument::Target::Kind::Link ? "link" : "copy")
                         .arg(target.block)
                         .arg(r.x(), 0, 'g', QLocale::FloatingPointShortest)
                         .arg(r.y(), 0, 'g', QLocale::FloatingPointShortest)
                         .arg(r.width(), 0, 'g', QLocale::FloatingPointShortest)
                         .arg(r.height(), 0, 'g', QLocale::FloatingPointShortest)
                         .arg(target.link, target.text));
    }
    return lines;
}

// Every line a block's layouts show, top to bottom: where it starts in its piece, its length,
// its box in the block and its baseline.
QStringList shownLines(const BlockLayout &block)
{
    QStringList lines;
    for (const PlacedText &placed : block.texts)
        for (int i = 0; i < placed.lines; ++i) {
            // A QTextLine counts characters from the start of its own layout, and the layout may
            // begin partway through the piece. Adding placed.start gives a place in the piece:
            // line start 30 in a layout that begins at 120 is written as 150. That makes a block
            // built from several layouts comparable with one built from a single layout.
            const QTextLine line = placed.layout->lineAt(i);
            const QRectF box = line.rect().translated(placed.position);
            lines.append(QStringLiteral("%1+%2 (%3, %4 %5×%6) baseline %7")
                             .arg(placed.start + line.textStart())
                             .arg(line.textLength())
                             .arg(box.x())
                             .arg(box.y())
                             .arg(box.width())
                             .arg(box.height())
                             .arg(box.y() + line.ascent()));
        }
    return lines;
}

// What changes between two questions about a document's targets.
enum class Change { Text, Width, Style, Scroll };

// Paints the whole document at one pixel per unit on opaque white, so two images can be compared
// for equality. The height is rounded up, so a document 100.4 high gets 101 rows and keeps its
// last partial one.
QImage render(const MarkdownDocument &document, qreal width)
{
    QImage image(int(width), int(std::ceil(document.heightForWidth(width))), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    document.paint(&painter, QPointF(0, 0), width, QRectF(image.rect()));
    return image;
}

// The same picture with a selection from one position to the other. Callers may pass the two ends
// unsorted: the grown paragraph test takes them from random points, so the second may lie before
// the first.
QImage renderSelected(const MarkdownDocument &document, qreal width, MarkdownDocument::Position from,
                      MarkdownDocument::Position to)
{
    QImage image(int(width), int(std::ceil(document.heightForWidth(width))), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    document.paint(&painter, QPointF(0, 0), width, QRectF(image.rect()), from, to);
    return image;
}

// One message with a heading, paragraphs, list items, a quote, a table, fenced code, a rule and
// several links. Tests depend on its contents: one clicks the copy button of its first code block,
// and another replaces the link label 设计说明, which would change nothing if that label were edited
// here.
const QString agentMessage = QStringLiteral(
    "## 修复总结\n"
    "我检查了 `src/relay/Relay.cpp` 的重连逻辑，问题出在**心跳超时**之后没有清理挂起的请求。"
    " The fix keeps the public API unchanged and drops the *extra* allocation per call.\n"
    "\n"
    "- 把超时处理提取到 `PendingTable::expire()`\n"
    "- 补充了断线重连的测试，见 [设计说明](./docs/design.md)\n"
    "10. 第十项：~~旧的轮询路径~~已删除\n"
    "\n"
    "> 注意：这个改动会影响公开接口，调用方需要同步更新。\n"
    "\n"
    "| 文件 | 改动 | 说明 |\n"
    "|---|---|---|\n"
    "| Relay.cpp | +42 −17 | 心跳与挂起表 |\n"
    "| tst_relay_channel.cpp | +88 | 新增断线、超时和重复应答三个场景 |\n"
    "\n"
    "```cpp\n"
    "void PendingTable::expire(QDateTime now)\n"
    "{\n"
    "    for (auto it = m_pending.begin(); it != m_pending.end();) // 逐个检查\n"
    "        it = it->deadline < now ? m_pending.erase(it) : std::next(it);\n"
    "}\n"
    "```\n"
    "\n"
    "---\n"
    "更多背景见 [the docs](https://example.com/docs/api#section) 与 <https://example.net/path?q=1>。");

} // namespace

// QTest runs the private slots as tests, once for each row that the slot of the same name ending
// in _data adds. The temporary directory and the counter are the only members, so what a test
// builds otherwise lives and dies in its own body.
class TestMarkdownView : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first file is type-1.ini, the next type-2.ini and so on. A
    // settings file is thus not used twice in a run, and a body size set by one test cannot turn
    // up in another.
    int m_serial = 0;

    // Preferences of their own per test, at the defaults.
    std::unique_ptr<TypographyPreferences> freshTypography()
    {
        // The caller owns the result while the views get a bare pointer to it. Tests therefore
        // declare it before the view or window that uses it, so that it is destroyed after them.
        return std::make_unique<TypographyPreferences>(
            m_dir.filePath(QStringLiteral("type-%1.ini").arg(++m_serial)));
    }

private Q_SLOTS:
    // Runs once before the first test. The theme belongs to the application, not to a widget, so a
    // test that switches to dark puts light back at its end for the tests that follow.
    void initTestCase() { Theme::apply(*qApp, Theme::Scheme::Light); }
    // QTest calls this before each test function and each data row. Without it, something cached
    // by an earlier row could answer for a later one, and a comparison with a fresh document would
    // show less than it seems to.
    void init() { MarkdownCache::clearCaches(); }

    void plainTextIsOneParagraphInTheBodySize()
    {
        const MarkdownDocument document("Only one sentence, nothing else.", lightStyle());
        // Expected height is one line of the body font plus the 16 pt gap under a block. The line
        // spacing of 6 is absent from the sum because there is no second line to space. The
        // tolerance of 1.5 leaves room for rounding in the font's height.
        const qreal line = QFontMetricsF(Fonts::sized(16)).height();
        QCOMPARE(document.blocks().size(), 1);
        QVERIFY(qAbs(document.heightForWidth(width400) - (line + 16)) < 1.5);
    }

    void headingSizes_data()
    {
        // The sizes step down from 22 to 19 to 16, and levels 3 and 6 share 16, the body size. For
        // those two the expected height still differs in form from a paragraph's, by the heavier
        // weight and the 6 pt above.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("points");
        QTest::newRow("level 1") << "# Heading" << qreal(22);
        QTest::newRow("level 2") << "## Heading" << qreal(19);
        QTest::newRow("level 3") << "### Heading" << qreal(16);
        QTest::newRow("level 6") << "###### Heading" << qreal(16);
    }

    void headingSizes()
    {
        QFETCH(QString, text);
        QFETCH(qreal, points);
        const MarkdownDocument document(text, lightStyle());
        const qreal line = QFontMetricsF(Fonts::sized(points, QFont::DemiBold)).height();
        // 6 pt above, one line, the 16 pt gap below.
        QVERIFY2(qAbs(document.heightForWidth(width400) - (6 + line + 16)) < 1.5,
                 qPrintable(QString::number(document.heightForWidth(width400))));
    }

    void listMarkers_data()
    {
        // One marker is replaced and one is kept: the star is drawn as a bullet, while 10. stays
        // as typed and is not renumbered to 1 though it is the first item.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("marker");
        QTest::newRow("star shows a bullet") << "* 项目"
                                             << "•";
        QTest::newRow("ten stays as written") << "10. 项目"
                                              << "10.";
    }

    void listMarkers()
    {
        QFETCH(QString, text);
        QFETCH(QString, marker);
        const MarkdownDocument document(text, lightStyle());
        const QImage image = render(document, width400);
        const QRectF row = document.blockRect(0, width400);
        const qreal markerWidth = QFontMetricsF(Fonts::sized(16)).horizontalAdvance(marker);
        // The marker column is at least 16 wide and grows with a wider marker. A bullet narrower
        // than 16 gets the column from 5 to 21, and the item's text then begins at 5 + 16 + 10 =
        // 31. The copied strip runs 5 past the column, enough to catch ink that spills over but
        // short of the text.
        const qreal column = qMax<qreal>(16, markerWidth);
        // The marker's ink lies in its column after the 5 pt inset and ends at its right edge.
        const QImage markerArea = image.copy(0, int(row.top()), int(5 + column + 5), int(row.height()));
        const auto [left, right] = inkColumns(markerArea, 0, markerArea.height());
        QVERIFY2(left >= 5 && right <= 5 + column + 1,
                 qPrintable(QStringLiteral("%1..%2").arg(left).arg(right)));
        // The marker must sit against the right edge of its column; the 3 units allow for the
        // blank margin inside the glyph. This is also the check that fails when no marker is
        // drawn, since the right edge is then -1.
        QVERIFY2(right >= 5 + column - 3, qPrintable(QStringLiteral("right edge %1").arg(right)));
        // The item's text starts 10 pt after the column: a click just there is its first position.
        const auto start = document.positionAt(QPointF(5 + column + 10 + 1, row.center().y()), width400);
        QCOMPARE(start, (MarkdownDocument::Position{0, 0}));
        // Selecting from start to end gives the item's words alone, so the marker is drawn beside
        // the text and is not part of it.
        QCOMPARE(document.selectedText(document.start(), document.end()), QStringLiteral("项目"));
    }

    void tableWidths_data()
    {
        // The width is shared among the columns, 20 of each is padding, and the rest is held
        // between 140 and 300. Two columns: 400 / 2 − 20 = 180. Four: 400 / 4 − 20 = 80, raised to
        // 140. One: 400 − 20 = 380, lowered to 300.
        QTest::addColumn<QString>("text");
        QTest::addColumn<qreal>("cellWidth");
        QTest::addColumn<int>("columns");
        QTest::newRow("two columns") << "| a | b |\n|---|---|\n| 1 | 2 |" << qreal(180) << 2;
        QTest::newRow("four columns, raised to 140") << "|a|b|c|d|\n|-|-|-|-|\n|1|2|3|4|" << qreal(140) << 4;
        QTest::newRow("one column, capped at 300") << "| a |\n|---|\n| 1 |" << qreal(300) << 1;
    }

    void tableWidths()
    {
        QFETCH(QString, text);
        QFETCH(qreal, cellWidth);
        QFETCH(int, columns);
        MarkdownDocument document(text, lightStyle());
        const qreal box = cellWidth + 20;
        const qreal content = box * columns;
        const QList<MarkdownDocument::Scroller> scrollers = document.scrollers(width400);
        // A table that fits exactly needs no scroller: two columns make 2 × 200 = 400, which is
        // not greater than the viewport. Four make 640 and do; a single one takes 320 and leaves
        // the rest of the width empty.
        if (content > width400) {
            QCOMPARE(scrollers.size(), 1);
            QCOMPARE(scrollers.first().contentWidth, content);
            QCOMPARE(scrollers.first().viewport.width(), width400);
        } else {
            QVERIFY(scrollers.isEmpty());
        }
        const QRectF table = document.blockRect(0, width400);
        const qreal y = table.top() + 12; // inside the header row
        // Cells of the header row are pieces 0 … columns − 1, each `box` wide.
        for (int c = 0; c < columns; ++c) {
            // Probes 15 into each box, past the padding on its left. With four columns the points
            // are 15, 175, 335 and 495, and the last is outside the 400 wide view, so the loop
            // stops there and the fourth column is checked after scrolling instead.
            const qreal x = c * box + 15;
            if (x >= width400)
                break;
            QCOMPARE(document.positionAt(QPointF(x, y), width400).piece, c);
        }
        if (content > width400) {
            // Scrolled to the end, the last cell is under the viewport's right edge.
            document.setScrollOffset(0, content - width400);
            // With the offset at 240, the point at 395 in the view is 635 in the table, inside the
            // last box, which runs from 480 to 640. Hit tests must therefore add the offset before
            // looking for a cell.
            QCOMPARE(document.positionAt(QPointF(width400 - 5, y), width400).piece, columns - 1);
            QCOMPARE(document.scrollers(width400).first().offset, content - width400);
        }
    }

    void wideTableScrollsInTheWidget()
    {
        auto typography = freshTypography();
        NativeMarkdown view("|a|b|c|d|\n|-|-|-|-|\n|1|2|3|4|", {}, typography.get());
        view.resize(400, view.heightForWidth(400));
        view.show();
        const QList<QScrollBar *> bars = view.findChildren<QScrollBar *>();
        QCOMPARE(bars.size(), 1);
        // The bar's range is the overhang, 640 − 400 = 240, so its value can serve directly as the
        // document's scroll offset.
        QCOMPARE(bars.first()->maximum(), 240);
        bars.first()->setValue(240);
        QCOMPARE(view.document().scrollOffset(0), 240.0);
        // At 700 each column gets 700 / 4 − 20 = 155, and 4 × 175 = 700 fits without scrolling.
        // The bar must be gone as soon as resize() returns: no event loop runs before the check,
        // so a bar left for deferred deletion would still be found.
        view.resize(700, view.heightForWidth(700));
        QVERIFY(view.findChildren<QScrollBar *>().isEmpty());
    }

    void linkClicksReachOpen_data()
    {
        // The expected target is the text between the parentheses or angle brackets, unchanged.
        // The view does not resolve a relative path, judge a scheme or decode anything; it hands
        // the string to the callback, which decides what to do with it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::newRow("relative file") << "见 [说明](docs/readme.md)"
                                       << "docs/readme.md";
        QTest::newRow("web address") << "[web](https://example.com/a?b=1)"
                                     << "https://example.com/a?b=1";
        QTest::newRow("script as a string") << "[x](javascript:alert(1))"
                                            << "javascript:alert(1)";
        QTest::newRow("private link that does not decode") << "[x](orvane-file:///@@@@)"
                                                           << "orvane-file:///@@@@";
        QTest::newRow("autolink") << "<https://example.net/p>"
                                  << "https://example.net/p";
    }

    void linkClicksReachOpen()
    {
        QFETCH(QString, text);
        QFETCH(QString, target);
        auto typography = freshTypography();
        QStringList opened;
        NativeMarkdown view(
            text, [&opened](const QString &t) { opened.append(t); }, typography.get());
        view.resize(400, view.heightForWidth(400));
        // The scan uses whole coordinates, so toPoint() loses nothing and the click lands where
        // linkAt() answered. The point is checked before it is used, because reading an empty
        // optional is undefined.
        const auto point = linkPoint(view.document(), 400, target);
        QVERIFY(point);
        QTest::mouseClick(&view, Qt::LeftButton, {}, point->toPoint());
        QCOMPARE(opened, QStringList{target});
        // A press and release in one place counts as a click on the link and must not leave a
        // selection behind.
        QVERIFY(view.selectedText().isEmpty());
    }

    void codeBlockCopies()
    {
        auto typography = freshTypography();
        // The line break and the two leading spaces matter: the clipboard must receive the code as
        // given, not the wrapped or trimmed form of it that might be shown.
        const QString code = "make -j3\n  ctest --output-on-failure";
        CodeBlock view(code, "", typography.get());
        view.resize(400, view.heightForWidth(400));
        MarkdownDocument::CodeArea area = view.document().codeAreas(400).first();
        QCOMPARE(area.header, QStringLiteral("代码"));
        QCOMPARE(area.button, QStringLiteral("复制"));
        QVERIFY(!view.copied());

        // A marker value is put on the clipboard first, so finding the code there afterwards
        // proves that this click wrote it.
        QGuiApplication::clipboard()->setText("something else");
        QTest::mouseClick(&view, Qt::LeftButton, {}, area.copyButton.center().toPoint());
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        QVERIFY(view.copied());
        QCOMPARE(view.document().codeAreas(400).first().button, QStringLiteral("已复制"));

        QGuiApplication::clipboard()->setText("something else");
        // Clicks again while the button already reads 已复制. The rectangle is the one taken before
        // the first click, so its centre must still lie on the button after the label has changed
        // width. The code is copied once more and the label stays.
        QTest::mouseClick(&view, Qt::LeftButton, {}, area.copyButton.center().toPoint());
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        QCOMPARE(view.document().codeAreas(400).first().button, QStringLiteral("已复制"));
    }

    void codeInMarkdownCopiesPlainCode()
    {
        auto typography = freshTypography();
        NativeMarkdown view("前言\n\n```python\nprint('**not bold**')\n```", {}, typography.get());
        view.resize(400, view.heightForWidth(400));
        const MarkdownDocument::CodeArea area = view.document().codeAreas(400).first();
        QCOMPARE(area.header, QStringLiteral("python"));
        QTest::mouseClick(&view, Qt::LeftButton, {}, area.copyButton.center().toPoint());
        // The copied text leaves out the fence lines and the line break before the closing fence,
        // and the asterisks stay because inline markup is not read inside code.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("print('**not bold**')"));
    }

    void longCodeScrollsSideways()
    {
        // One line of 300 letters without a break. Code is not wrapped to the viewport, so it
        // becomes a single scroller wider than 400, in the same way as a wide table.
        MarkdownDocument document = MarkdownDocument::code(QString(300, u'x'), "txt", lightStyle());
        const QList<MarkdownDocument::Scroller> scrollers = document.scrollers(width400);
        QCOMPARE(scrollers.size(), 1);
        QVERIFY(scrollers.first().contentWidth > width400);
        // The band for the scroll bar lies under the code, inside the block.
        QVERIFY(document.blockRect(0, width400).contains(scrollers.first().bar));
    }

    void selectionGivesPlainText()
    {
        auto typography = freshTypography();
        NativeMarkdown view("**粗体** 与 `code`\n\n| a | b |\n|---|---|\n| 1 | 2 |", {}, typography.get());
        view.resize(400, view.heightForWidth(400));
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        // The plain form puts one line break between blocks and between table rows and a tab
        // between cells. The asterisks, the backticks and the row of dashes under the table's
        // header do not appear, because positions count shown text.
        QCOMPARE(view.selectedText(), QStringLiteral("粗体 与 code\na\tb\n1\t2"));
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("粗体 与 code\na\tb\n1\t2"));

        // A drag across the first line selects what it passes.
        const QRectF first = view.document().blockRect(0, 400);
        // This press starts a new selection and so drops the one made by select all. Starting at x
        // = 1 and ending at 399 spans the whole first line without relying on where its glyphs
        // lie.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(1, int(first.center().y())));
        // Built by hand so that it carries the left button as held, which is what makes a move a
        // drag. The button argument is NoButton because no button changed state with this event.
        // sendEvent() delivers it at once, so the selection has moved before the release.
        QMouseEvent move(QEvent::MouseMove, QPointF(399, first.center().y()),
                         view.mapToGlobal(QPointF(399, first.center().y())), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(399, int(first.center().y())));
        QCOMPARE(view.selectedText(), QStringLiteral("粗体 与 code"));
    }

    void doubleClickSelectsAWord()
    {
        auto typography = freshTypography();
        NativeMarkdown view("Run **ctest** again", {}, typography.get());
        view.resize(400, view.heightForWidth(400));
        // The middle of the line's text: inside "ctest" (the shown text is "Run ctest again").
        const MarkdownDocument &document = view.document();
        const QRectF line = document.blockRect(0, 400);
        std::optional<QPoint> inside;
        for (int x = 1; x < 400 && !inside; ++x) {
            const auto position = document.positionAt(QPointF(x, line.center().y()), 400);
            // Offsets count the shown text, in which ctest covers characters 4 to 8, so offset 6
            // lies between its t and e. Counted in the source, with the asterisks, 6 would be the
            // start of the word, where a double click could be taken for the space beside it.
            if (position.offset == 6)
                inside = QPoint(x, int(line.center().y()));
        }
        QVERIFY(inside);
        QTest::mouseDClick(&view, Qt::LeftButton, {}, *inside);
        QCOMPARE(view.selectedText(), QStringLiteral("ctest"));
    }

    void linksInScrolledTablesFollowTheOffset()
    {
        MarkdownDocument document("|a|b|c|d|\n|-|-|-|-|\n|1|2|3|[四](https://four.example)|", lightStyle());
        // The fourth column starts at 480 pt, outside a 400 pt view until it is scrolled.
        QVERIFY(!linkPoint(document, width400, "https://four.example"));
        // At this offset the fourth column, from 480 to 640, is seen from 240 to 400 in the view,
        // so the same scan that found nothing now meets the link.
        document.setScrollOffset(0, 240);
        QVERIFY(linkPoint(document, width400, "https://four.example"));
        // Offsets are clamped to the content.
        document.setScrollOffset(0, 10000);
        // The largest offset is content less viewport, 640 − 400 = 240, so 10000 is brought down
        // to that and does not scroll the table out of sight.
        QCOMPARE(document.scrollers(width400).first().offset, 240.0);
    }

    void keyboardReachesLinksAndCopyButtons()
    {
        auto typography = freshTypography();
        QWidget window;
        auto *before = new QLineEdit(&window);
        QStringList opened;
        auto *view = new NativeMarkdown(
            "见 [说明](docs/readme.md)\n\n```\nmake\n```\n\n[网站](https://example.com)",
            [&opened](const QString &t) { opened.append(t); }, typography.get(), &window);
        auto *after = new QLineEdit(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(view);
        layout->addWidget(after);
        window.resize(400, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        before->setFocus();
        // A link, a copy button and a link: the order in the text is the order that Tab follows.
        // The single code block contributes its copy button, which is why three are expected where
        // there are two links.
        QCOMPARE(view->document().targets(view->width()).size(), 3);

        // Tab from the field above gives the view focus and selects its first target in one step,
        // so the Return that follows already has something to open.
        QTest::keyClick(before, Qt::Key_Tab); // the first link
        QVERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(opened, QStringList{"docs/readme.md"});
        QTest::keyClick(view, Qt::Key_Tab); // the copy button
        QGuiApplication::clipboard()->setText("something else");
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("make"));
        // Marks are kept by block index. The code is block 1, after the paragraph at 0, so this
        // shows that the key reached the right block as well as the clipboard.
        QVERIFY(view->document().copied(1));
        QTest::keyClick(view, Qt::Key_Tab); // the second link
        QTest::keyClick(view, Qt::Key_Enter);
        QCOMPARE(opened, (QStringList{"docs/readme.md", "https://example.com"}));
        QTest::keyClick(view, Qt::Key_Tab); // past the last target: on to the next field
        QVERIFY(after->hasFocus());
        // Coming back with Shift and Tab must enter at the last target. If the view started at its
        // first one again, the third entry opened would be docs/readme.md.
        QTest::keyClick(after, Qt::Key_Backtab); // back in at the last target
        QVERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(opened.size(), 3);
        QCOMPARE(opened.last(), QStringLiteral("https://example.com"));
    }

    // The targets of a width are kept: asked again (a screen reader's every question about a
    // link), the document answers with the list it made, and a new one only once what they show
    // changed. After each kind of change they are what a document made afresh in that state finds.
    void targetsAreKeptUntilWhatTheyShowChanges_data()
    {
        // The change travels as an int and is cast back to the enum in the test. The column after
        // is used by the text rows alone; the others leave it empty.
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("after");
        const QString links =
            "见 [说明](docs/readme.md) 与 [网站](https://example.com) 两处。\n\n```\nmake\n```\n\n"
            "最后 <https://example.net/x>";
        QString longText;
        // Grows until it is just past eagerCharacters, the length beyond which a document lays out
        // on demand, so the kept list is tried on that path too. Each paragraph is numbered with
        // the size so far, and one arg() fills the same number in its label and both addresses,
        // which keeps the links distinct.
        while (longText.size() <= MarkdownDocument::eagerCharacters)
            longText += QStringLiteral(
                            "第 %1 段：详见 [设计文档](https://example.com/%1) 与 <https://example.net/%1>。"
                            "The fix keeps the public API unchanged.\n\n")
                            .arg(longText.size());
        QTest::newRow("text changed")
            << links << int(Change::Text)
            << "新的开头一段。\n\n见 [说明书](docs/other.md) 与 [网站](https://example.com)";
        QTest::newRow("paragraph grew")
            << links << int(Change::Text) << links + " 以及 [更多](https://more.example) 的内容";
        QTest::newRow("block added") << links << int(Change::Text)
                                     << links + "\n\n- 新条目 [链接](https://new.example)";
        // Here the answer of hasTargets() has to turn from false to true. The test expects that
        // answer to follow whether the source holds a bracketed link, so a row whose first text
        // had just an autolink or a code block would need another way of saying it.
        QTest::newRow("link gained") << "只有文字。" << int(Change::Text)
                                     << "只有文字，现在有 [链接](https://a.example)。";
        QTest::newRow("long text grew")
            << longText << int(Change::Text) << longText + "末尾 [新链接](https://end.example)";
        QTest::newRow("long text changed")
            << longText << int(Change::Text) << QString(longText).replace("设计文档", "新的设计文档");
        QTest::newRow("width") << links << int(Change::Width) << QString();
        QTest::newRow("long text, width") << longText << int(Change::Width) << QString();
        QTest::newRow("type size") << links << int(Change::Style) << QString();
        QTest::newRow("sideways scroll")
            << "|a|b|c|d|\n|-|-|-|-|\n|1|2|3|[四](https://four.example)|" << int(Change::Scroll) << QString();
    }
    void targetsAreKeptUntilWhatTheyShowChanges()
    {
        QFETCH(QString, before);
        QFETCH(int, change);
        QFETCH(QString, after);
        MarkdownDocument document(before, lightStyle());
        const QList<MarkdownDocument::Target> kept = document.targets(width400);
        // isSharedWith() asks whether both lists use the same storage, not whether they are equal.
        // A list built again with the same contents would pass an equality check and fail here.
        QVERIFY(document.targets(width400).isSharedWith(kept));
        // Asked before the change too: an answer kept past it would show below.
        QCOMPARE(document.hasTargets(), before.contains(u"]("));

        QString text = before;
        MarkdownDocument::Style style = lightStyle();
        qreal width = width400;
        qreal offset = 0;
        // The document is changed in place while text, style, width and offset record the same
        // state for the fresh one below. Width is an argument of the question and not part of the
        // document, so that case has nothing to call.
        switch (Change(change)) {
        case Change::Text:
            document.setMarkdown(after);
            text = after;
            break;
        case Change::Width:
            width = 260;
            break;
        case Change::Style:
            style.bodySize = 20;
            style.lineSpacing = 8;
            document.setStyle(style);
            break;
        case Change::Scroll:
            offset = 240;
            document.setScrollOffset(0, offset);
            break;
        }
        MarkdownDocument fresh(text, style);
        // In the rows that do not scroll, the offset is 0, where a new document starts anyway, so
        // one line serves them all.
        fresh.setScrollOffset(0, offset);
        QCOMPARE(document.hasTargets(), fresh.hasTargets());
        const QList<MarkdownDocument::Target> found = document.targets(width);
        const QList<MarkdownDocument::Target> expected = fresh.targets(width);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(describe(found), describe(expected));
        // Kept again once made.
        QVERIFY(document.targets(width).isSharedWith(found));
        // Another width's list is its own.
        if (Change(change) == Change::Width)
            QCOMPARE(describe(document.targets(width400)), describe(kept));
    }

    // A screen reader reads each link and copy button of the view by its index from the list the
    // view keeps, and reads them right after the view's text, type size or width changed.
    void accessibleTargetsFollowTheView_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("text") << int(Change::Text);
        QTest::newRow("type size") << int(Change::Style);
        QTest::newRow("width") << int(Change::Width);
    }
    void accessibleTargetsFollowTheView()
    {
        QFETCH(int, change);
        auto typography = freshTypography();
        QWidget window;
        auto *view = new NativeMarkdown(agentMessage, {}, typography.get(), &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(520, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view);
        QVERIFY(iface);
        QVERIFY(iface->childCount() > 0);
        // Taken before the walk over the children. If naming, placing or indexing a child made the
        // view build its list again, the later list would no longer share storage with this one.
        const QList<MarkdownDocument::Target> kept = view->targets();
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface *child = iface->child(i);
            QVERIFY(child->isValid());
            QVERIFY(!child->text(QAccessible::Name).isEmpty());
            QVERIFY(!child->rect().isEmpty());
            QCOMPARE(iface->indexOfChild(child), i);
        }
        // The walk asked for no new list.
        QVERIFY(view->targets().isSharedWith(kept));

        // Remembered because resizing the window changes the view when its layout is next applied.
        // The width case waits until the width differs, or the expected list could be made for the
        // old one.
        const int widthBefore = view->width();
        switch (Change(change)) {
        case Change::Text:
            // The paragraph put in front adds a link, which moves the index of each target after
            // it by one, and the replacement changes a label further down. Children that had
            // remembered their old place or name would be caught by either.
            view->setText("先看 [新的说明](docs/new.md)。\n\n" +
                          QString(agentMessage).replace("设计说明", "设计与实现说明"));
            break;
        case Change::Style:
            typography->setBodySize(21);
            break;
        case Change::Width:
            window.resize(380, 900);
            QTRY_VERIFY(view->width() != widthBefore);
            break;
        case Change::Scroll:
            break;
        }
        // Takes the view's present text and style, so the expected targets follow a changed body
        // size without the test repeating it.
        const MarkdownDocument fresh(view->text(), view->document().style());
        const QList<MarkdownDocument::Target> expected = fresh.targets(view->width());
        QCOMPARE(iface->childCount(), int(expected.size()));
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface *child = iface->child(i);
            const MarkdownDocument::Target &target = expected[i];
            QVERIFY(child->isValid());
            QCOMPARE(child->text(QAccessible::Name), view->targetName(target));
            QCOMPARE(child->role(), target.kind == MarkdownDocument::Target::Kind::Link
                                        ? QAccessible::Link
                                        : QAccessible::Button);
            // Screen readers work in whole pixels, so the target's rectangle is widened to the
            // smallest integer one around it. Its top left corner is then mapped to the screen
            // while the size is kept.
            const QRect local = target.rect.toAlignedRect();
            QCOMPARE(child->rect(), QRect(view->mapToGlobal(local.topLeft()), local.size()));
            QCOMPARE(iface->indexOfChild(child), i);
        }
        // The first index past the end gives no child, so a reader that counts too far gets null
        // and not a stale target.
        QVERIFY(!iface->child(int(expected.size())));
    }

    // Links read as links in both palettes: drawn in the palette's link colour with an underline
    // as wide as the link, while the text around them keeps the text colour.
    void linksReadAsLinks_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        QTest::newRow("light") << Theme::Scheme::Light;
        QTest::newRow("dark") << Theme::Scheme::Dark;
    }
    void linksReadAsLinks()
    {
        QFETCH(Theme::Scheme, scheme);
        const QPalette palette = Theme::palette(scheme);
        const QString name = "the release notes";
        const MarkdownDocument document("请先看 [" + name + "](https://example.com/notes) 再决定。",
                                        MarkdownDocument::Style{16, 6, palette});
        const qreal ratio = 2;
        const QSizeF size(width400, document.heightForWidth(width400));
        // Twice the pixels in each direction, while the painter keeps working in logical units
        // because of the device pixel ratio. The underline and the strokes cover more pixels this
        // way, so more of them keep their full colour instead of being blended with the
        // background.
        QImage image((size * ratio).toSize(), QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(Theme::textBackground(palette));
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter painter(&image);
            document.paint(&painter, QPointF(0, 0), width400, QRectF(QPointF(0, 0), size));
        }
        // Adds up the differences in red, green and blue and accepts less than 30. Differences of
        // 10, 10 and 5 give 25 and match; a pixel at a glyph's edge that is half background in
        // general does not.
        const auto near = [](QRgb pixel, const QColor &colour) {
            return qAbs(qRed(pixel) - colour.red()) + qAbs(qGreen(pixel) - colour.green()) +
                       qAbs(qBlue(pixel) - colour.blue()) <
                   30;
        };
        const QColor link = Theme::link(palette);
        const QColor text = Theme::primary(palette);
        // If the palette gave both the same colour, the pixel counts below could not tell link
        // from text.
        QVERIFY(link != text);
        int linkPixels = 0;
        int textPixels = 0;
        int longestRun = 0;
        for (int y = 0; y < image.height(); ++y) {
            int run = 0;
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (near(pixel, link)) {
                    ++linkPixels;
                    // An unbroken row of link pixels is what tells an underline from glyphs:
                    // letters are broken up by the gaps between and inside them. Any other pixel
                    // ends the run.
                    longestRun = qMax(longestRun, ++run);
                } else {
                    run = 0;
                    textPixels += near(pixel, text) ? 1 : 0;
                }
            }
        }
        // Font metrics are in logical units and the runs in device pixels, hence the ratio. Four
        // fifths is enough, since the line's ends may be blended or the line may break where a
        // letter descends through it.
        const qreal linkWidth = QFontMetricsF(Fonts::sized(16)).horizontalAdvance(name) * ratio;
        QVERIFY2(longestRun > linkWidth * 0.8,
                 qPrintable(QString("underline %1 px of %2").arg(longestRun).arg(linkWidth)));
        QVERIFY(linkPixels > longestRun * 2); // the glyphs too, not only the line
        QVERIFY(textPixels > 0);              // the words around it stay in the text colour
        QVERIFY(image.save(QDir::temp().filePath(
            QString("orvane-links-%1.png").arg(scheme == Theme::Scheme::Dark ? "dark" : "light"))));
    }

    void remoteMarkupShowsAsWritten()
    {
        auto typography = freshTypography();
        // Tags and the entity must come out letter for letter. Were the text given to anything
        // that reads HTML, the tags would disappear from the selection and the entity would become
        // a single sign.
        const QString text = "<img src=\"file:///etc/passwd\"> <a href=\"x\">y</a> <b>b</b> &lt;";
        NativeMarkdown view(text, {}, typography.get());
        view.selectAll();
        QCOMPARE(view.selectedText(), text);
    }

    // A view painted again and again in one state (as while the transcript scrolls) must still
    // show every change afterwards: each change looks exactly as in a view made in that state.
    void repaintsShowTheCurrentState_data()
    {
        QTest::addColumn<QString>("change");
        for (const char *change : {"select all", "copy code", "scroll a wide table", "body size",
                                   "dark theme", "narrower", "new text"})
            QTest::newRow(change) << QString(change);
    }
    void repaintsShowTheCurrentState()
    {
        QFETCH(QString, change);
        auto typography = freshTypography();
        const QString text = agentMessage +
                             "\n\n| 宽表 | 列二 | 列三 | 列四 | 列五 | 列六 | 列七 |\n"
                             "|---|---|---|---|---|---|---|\n| 甲甲甲甲 | 乙乙乙乙 | 丙丙丙丙 | "
                             "丁丁丁丁 | 戊戊戊戊 | 己己己己 | 庚庚庚庚 |";
        // Applies the changes that belong to one view, so both views can be taken through the same
        // step. Body size and theme are left out because the views share them. Unless the row is
        // the narrow one, the height is set again for 400, since the change may have altered it,
        // and pending events are handled before the picture is taken.
        const auto apply = [&](NativeMarkdown &view) {
            if (change == "select all")
                view.selectAll();
            else if (change == "copy code")
                QTest::mouseClick(&view, Qt::LeftButton, {},
                                  view.document().codeAreas(400).first().copyButton.center().toPoint());
            else if (change == "scroll a wide table")
                view.findChildren<QScrollBar *>().last()->setValue(60);
            else if (change == "narrower")
                view.resize(340, view.heightForWidth(340));
            else if (change == "new text")
                view.setText("换了一段文字。");
            if (change != "narrower")
                view.resize(400, view.heightForWidth(400));
            QCoreApplication::processEvents();
        };
        auto first = std::make_unique<NativeMarkdown>(text, NativeMarkdown::Open(), typography.get());
        first->resize(400, first->heightForWidth(400));
        first->show();
        QVERIFY(QTest::qWaitForWindowExposed(first.get()));
        QImage before;
        // Paints three times in the same state so that whatever the view keeps between paints has
        // been made and used before the change arrives.
        for (int paint = 0; paint < 3; ++paint)
            before = first->grab().toImage();
        if (change == "body size")
            typography->setBodySize(20);
        if (change == "dark theme")
            Theme::apply(*qApp, Theme::Scheme::Dark);
        apply(*first);
        const QImage after = first->grab().toImage();
        // Guards the comparison at the end: a change that altered nothing on screen would make it
        // pass without showing anything.
        QVERIFY(after != before);

        NativeMarkdown fresh(change == "new text" ? QString("换了一段文字。") : text, {}, typography.get());
        fresh.resize(400, fresh.heightForWidth(400));
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        if (change != "new text")
            apply(fresh);
        // The expected picture must be taken before light is restored on the next line, or the
        // dark row would compare a dark picture with a light one.
        const QImage expected = fresh.grab().toImage();
        Theme::apply(*qApp, Theme::Scheme::Light);
        QCOMPARE(after, expected);
    }

    void typographyChangeRelaysOut()
    {
        auto typography = freshTypography();
        NativeMarkdown view("正文段落\n\n```\ncode\n```", {}, typography.get());
        // The view is given no call of its own when the size changes; asking the height again must
        // already reflect the new setting.
        const int before = view.heightForWidth(400);
        typography->setBodySize(24);
        QVERIFY(view.heightForWidth(400) > before);
        const int larger = view.heightForWidth(400);
        typography->setLineSpacing(12);
        QCOMPARE(view.heightForWidth(400), larger); // one line each: spacing adds nothing
        view.setText("第一行\n第二行");
        const int twoLines = view.heightForWidth(400);
        typography->setLineSpacing(0);
        // Spacing lies between lines: two lines have one gap, so going from 12 to 0 takes off 12
        // once and not twice.
        QCOMPARE(view.heightForWidth(400), twoLines - 12);
    }

    // New text keeps the layouts of the blocks before the first that changed; the rest, and
    // their scroll offsets and copied marks, start afresh.
    void newTextReusesUnchangedBlocks_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("relaidOut");
        QTest::addColumn<bool>("copiedKept");
        // Three blocks: heading 0, paragraph 1 and code 2. What follows in the rows is block 3, so
        // a change there leaves the code, and its copied mark, in front of the first change.
        const QString head = "## 标题\n\n第一段文字。\n\n```sh\nmake\n```\n\n";
        QTest::newRow("last paragraph grows")
            << head + "正在写" << head + "正在写的一段话，继续" << 1 << true;
        QTest::newRow("a block is appended") << head + "完成。" << head + "完成。\n\n- 新的一项" << 1 << true;
        // Reuse goes by the first difference alone. The paragraph and the code are unchanged in
        // this row, yet all 3 blocks are laid out again and the code loses its copied mark,
        // because they come after a changed heading.
        QTest::newRow("the first block changes")
            << head + "x"
            << "## 新标题\n\n第一段文字。\n\n```sh\nmake\n```" << 3 << false;
        QTest::newRow("the same text") << head + "x" << head + "x" << 0 << true;
    }

    void newTextReusesUnchangedBlocks()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, relaidOut);
        QFETCH(bool, copiedKept);
        MarkdownDocument document(before, lightStyle());
        document.copyCode(2);
        // Asking for the height lays out the blocks and so sets the baseline. The counter runs on
        // for the document's whole life, so the test uses its increase, not its value.
        const qreal oldHeight = document.heightForWidth(width400);
        QVERIFY(oldHeight > 0);
        const quint64 made = document.blockLayoutsMade();
        document.setMarkdown(after);
        QCOMPARE(document.markdown(), after);
        const qreal height = document.heightForWidth(width400);
        QCOMPARE(document.blockLayoutsMade() - made, quint64(relaidOut));
        // What was kept lays out as a fresh document of the same text would.
        MarkdownDocument fresh(after, lightStyle());
        // The button's label depends on the copied mark. The fresh document gets the same mark, as
        // the pictures would otherwise differ in that label alone.
        if (copiedKept)
            fresh.copyCode(2);
        QCOMPARE(height, fresh.heightForWidth(width400));
        QCOMPARE(document.blocks(), fresh.blocks());
        QCOMPARE(document.copied(2), copiedKept);
        QCOMPARE(render(document, width400), render(fresh, width400));
    }

    // A view inside a layout is asked for its size before it has a width of its own: measured
    // and shown at one width, each block is laid out once, at that width.
    void viewInALayoutLaysOutOnceAtItsWidth()
    {
        auto typography = freshTypography();
        QWidget row;
        auto *layout = new QVBoxLayout(&row);
        // Without margins, a row of 500 gives the view all 500. With any, the view would be asked
        // about a smaller width than the one checked below.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new NativeMarkdown(agentMessage, {}, typography.get(), &row);
        layout->addWidget(view);
        const int blocks = int(view->document().blocks().size());
        QVERIFY(blocks > 3);
        const int height = row.heightForWidth(500);
        // The question went through the layout to the view. A count equal to the number of blocks
        // means that no block was also laid out at some provisional width, and the same count
        // after showing means that the first result was used for painting.
        QCOMPARE(view->document().blockLayoutsMade(), quint64(blocks));
        row.setGeometry(0, 0, 500, height);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(view->width(), 500);
        QCOMPARE(view->height(), height);
        QCOMPARE(view->document().blockLayoutsMade(), quint64(blocks));
    }

    void viewTakesNewTextInPlace()
    {
        auto typography = freshTypography();
        NativeMarkdown view("第一段。\n\n第二段", {}, typography.get());
        view.resize(400, view.heightForWidth(400));
        const int before = view.heightForWidth(400);
        const quint64 made = view.document().blockLayoutsMade();
        view.setText("第一段。\n\n第二段\n\n" + QString("很长的第三段，").repeated(30));
        QVERIFY(view.heightForWidth(400) > before);
        // Counted from after the first height question, so the two short paragraphs are already
        // laid out. The third wraps over many lines but is one block, hence one new layout.
        QCOMPARE(view.document().blockLayoutsMade() - made, quint64(1)); // only the new paragraph
        QCOMPARE(view.text().left(4), QStringLiteral("第一段。"));
    }

    // A message growing on screen draws its lines from pictures kept across its steps: the
    // picture it makes of itself is exactly that of the same text shown whole, at each step.
    void growingTextLooksAsTheWholeText()
    {
        auto typography = freshTypography();
        const QString start = agentMessage + QStringLiteral("\n\n正在写：");
        NativeMarkdown growing(start, {}, typography.get());
        growing.resize(420, growing.heightForWidth(420));
        growing.grab();
        QString text = start;
        for (int step = 0; step < 3; ++step) {
            text += QStringLiteral("这一句是新写的内容，with `code` and **bold** text that wraps. ");
            growing.setText(text);
            growing.resize(420, growing.heightForWidth(420));
            NativeMarkdown whole(text, {}, typography.get());
            whole.resize(420, whole.heightForWidth(420));
            // Grabbed twice, as the growing view is below, so that the two pictures compared come
            // from the same stage: the second paint of an unchanged view.
            whole.grab();
            const QImage expected = whole.grab().toImage();
            // The first paint of each step draws its lines from pictures (made now, or kept from
            // the step before); the second makes the picture of the whole from the same lines.
            growing.grab();
            QCOMPARE(growing.grab().toImage(), expected);
        }
    }

    // A paragraph that grows at its end is laid out again only from near its end; whatever it
    // holds and however it grows, it is what laying the whole text out afresh makes of it: the
    // same height, pixels (with and without a selection), hit tests and links, at every step.
    void grownParagraphIsLaidOutAsTheWholeText_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("keepsLines");
        const QStringList chinese{"这一句是新写的内容",
                                  "解析器",
                                  "，",
                                  "。",
                                  "我们需要确认每一种输入都被覆盖",
                                  "遇到结束标记时关闭最内层的块",
                                  "（括号）",
                                  "“引号”",
                                  "、",
                                  "第",
                                  "1",
                                  "步"};
        const QStringList english{"the",    "cursor", "is",     "advanced", "past", "terminator",
                                  "before", "next",   "block",  "starts",   "it's", "well-known",
                                  "e.g.",   "(see",   "below)", "AV",       "fi"};
        // The second column says whether lines laid out earlier may be kept as the text grows. It
        // is the expectation for a whole row, checked over all its steps together at the end.
        QTest::newRow("Chinese") << chinese << true;
        QTest::newRow("English") << english << true;
        QTest::newRow("mixed scripts")
            << (chinese + english +
                QStringList{"Привет", "мир", "αβγ", "ひらがな", "カタカナ", "한국어", "👍", "🇨🇳"})
            << true;
        QTest::newRow("long words") << (english +
                                        QStringList{QString(70, u'a'),
                                                    "https://example.com/a/very/long/path/without/any/spaces",
                                                    QString(40, u'字') + QString(30, u'x')})
                                    << true;
        QTest::newRow("inline code and links")
            << (chinese + english +
                QStringList{"`parseLine`", "`int x = 1;`", "[设计说明](./docs/design.md)", "**粗体**", "*em*",
                            "<https://example.net/path?q=1>", "~~旧的~~", "\n"})
            << true;
        QTest::newRow("numbers") << (english + QStringList{"1,234.56", "$100", "(3)", "3.14159", "100%",
                                                           "-42", "2026-12-14", "v1.2.3"})
                                 << true;
        QTest::newRow("full-width punctuation in English")
            << (english + QStringList{"\u3000", "，", "。", "parseLine，", "x\u3000y"}) << true;
        // Right to left text is the one case here where nothing may be kept. The test puts the
        // last of these words at the start of the paragraph, right after the 7 characters of the
        // heading, and the first step shows at least 11, so each step holds right to left letters.
        QTest::newRow("right to left") << (english + QStringList{"مرحبا", "بالعالم", "שלום"}) << false;
    }
    void grownParagraphIsLaidOutAsTheWholeText()
    {
        QFETCH(QStringList, words);
        QFETCH(bool, keepsLines);
        const MarkdownDocument::Style style = lightStyle();
        // A fixed seed, so a failure comes back with the same words, widths and cuts on the next
        // run.
        QRandomGenerator random(20261214);
        quint64 kept = 0;
        quint64 steps = 0;
        for (int sequence = 0; sequence < 5; ++sequence) {
            const qreal width = 160 + random.bounded(380);
            // The whole message, growing in steps that cut it anywhere: inside words, markup and
            // surrogate pairs alike.
            QString whole = QStringLiteral("## 标题\n\n") + (keepsLines ? QString() : words.back() + u' ');
            while (whole.size() < 700) {
                const QString word = words[random.bounded(int(words.size()))];
                whole += word;
                // Of the ten values, 0 to 5 put one space after the word, 6 to 8 none and 9 two.
                // Words therefore run together in about three cases of ten, which moves the places
                // where a line may break.
                const int gap = random.bounded(10);
                whole += gap < 6 ? QStringLiteral(" ") : gap < 9 ? QString() : QStringLiteral("  ");
            }
            MarkdownDocument growing(QString(), style);
            qsizetype shown = 10;
            while (shown < whole.size()) {
                // Shows 1 to 60 more characters and stops at the full length. The cut ignores
                // words, so a step may end inside bold markup that the next step closes, which
                // changes how earlier characters are read.
                shown = qMin(whole.size(), shown + 1 + random.bounded(60));
                const QString text = whole.left(shown);
                growing.setMarkdown(text);
                ++steps;
                // Filled through setMarkdown() on an empty document, as the growing one is, so the
                // two differ just in the steps between.
                MarkdownDocument fresh(QString(), style);
                fresh.setMarkdown(text);
                QCOMPARE(growing.heightForWidth(width), fresh.heightForWidth(width));
                const QImage expected = render(fresh, width);
                // Compared by hand so that a failure prints the width and the text so far, from
                // which the step can be repeated; a failed comparison of images would not tell
                // either.
                if (render(growing, width) != expected)
                    QFAIL(qPrintable(QStringLiteral("at %1 pt: %2").arg(width).arg(text)));
                const QList<MarkdownDocument::Target> targets = growing.targets(width);
                const QList<MarkdownDocument::Target> freshTargets = fresh.targets(width);
                QCOMPARE(targets.size(), freshTargets.size());
                for (qsizetype t = 0; t < targets.size(); ++t) {
                    QCOMPARE(targets[t].rect, freshTargets[t].rect);
                    QCOMPARE(targets[t].link, freshTargets[t].link);
                }
                const qreal height = fresh.heightForWidth(width);
                MarkdownDocument::Position from, to;
                for (int probe = 0; probe < 12; ++probe) {
                    const QPointF point(random.bounded(width), random.bounded(height));
                    const MarkdownDocument::Position position = growing.positionAt(point, width);
                    QCOMPARE(position, fresh.positionAt(point, width));
                    QCOMPARE(growing.linkAt(point, width), fresh.linkAt(point, width));
                    (probe % 2 ? to : from) = position;
                }
                QCOMPARE(renderSelected(growing, width, from, to), renderSelected(fresh, width, from, to));
            }
            // Read once at the end of a sequence, since the counter belongs to this document and
            // the next sequence starts with a new one.
            kept += growing.grownLayoutsMade();
        }
        // Most steps keep lines of the paragraph where they can; none where they must not.
        if (keepsLines)
            QVERIFY2(kept * 2 > steps, qPrintable(QStringLiteral("%1 of %2 steps").arg(kept).arg(steps)));
        else
            QCOMPARE(kept, quint64(0));
    }

    // A paragraph laid out and then grown keeps lines only where they are as tall as laying out
    // the whole text makes them: a glyph from a taller fallback font (the CJK font's ideographic
    // space or full-width comma) in English text makes every line its run of text touches taller,
    // on either side of the lines laid out again. Its lines, height, pixels and link targets are
    // those of the whole text laid out afresh.
    void grownParagraphKeepsTheLineHeightsOfTheWholeText_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("keepsLines");
        const QString english = QStringLiteral(
            "The parser keeps the open blocks on a stack and closes the innermost one when it meets a "
            "terminator, so the cursor is advanced past it before the next block starts. Every other "
            "line either extends the current paragraph or starts a new block of its own. ");
        const QString noted = QStringLiteral("Note\u3000") + english;
        const QString linked =
            QStringLiteral("See [the design](./docs/design.md) and *why* first. ") + english;
        // False does not demand that the lines be laid out again; it just stops the test from
        // demanding that they be kept. Whenever a grown layout is returned, its lines are compared
        // with the fresh ones in these rows too.
        QTest::newRow("ideographic space arrives")
            << english << english + QStringLiteral("and then\u3000the next words arrive") << false;
        QTest::newRow("full-width comma arrives")
            << english << english + QStringLiteral("see parseLine，then the next words") << false;
        // The tall glyph is in the part already laid out, and the added words have none. Laid out
        // alone, the new end would come out lower than in the whole text, so the lines laid out
        // again can be the wrong ones as well as the kept ones.
        QTest::newRow("ideographic space before the kept lines")
            << noted << noted + QStringLiteral("and the next words arrive in English") << false;
        // With a tall glyph on either side, the kept lines and the new ones are equally tall, so
        // the old ones can stay.
        QTest::newRow("ideographic spaces on both sides")
            << noted << noted + QStringLiteral("and\u3000the next words arrive in English") << true;
        QTest::newRow("ideographic space after a link")
            << linked << linked + QStringLiteral("and then\u3000the [next](./b.md) words") << false;
        QTest::newRow("Chinese words arrive")
            << english << english + QStringLiteral("这一句是新写的内容 and more words") << false;
        QTest::newRow("English grows in English")
            << english << english + QStringLiteral("and the next words arrive in English") << true;
    }
    void grownParagraphKeepsTheLineHeightsOfTheWholeText()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, keepsLines);
        const MarkdownDocument::Style style = lightStyle();
        // The same three values that the document's style holds, so the direct calls below and the
        // documents further down work from equal settings.
        const MarkdownBlockLayout::Metrics metrics{style.bodySize, style.lineSpacing, style.palette};
        const MarkdownBlocks then = MarkdownParser::parse(before);
        const MarkdownBlocks now = MarkdownParser::parse(after);
        QCOMPARE(now.size(), 1);
        const InlineText thenText = MarkdownParser::inlineText(then.first().text());
        const InlineText nowText = MarkdownParser::inlineText(now.first().text());
        // The return type is written out because a lambda would otherwise return a copy of the
        // text. The index is ignored: a paragraph has a single piece.
        const auto thenPiece = [&](int) -> const InlineText & { return thenText; };
        const auto nowPiece = [&](int) -> const InlineText & { return nowText; };
        // Three widths move the line breaks, so the first line to be laid out again falls at
        // different places in the same text.
        for (const qreal width : {qreal(260), qreal(300), width400}) {
            // The block's lines, laid out as it grew and afresh.
            const auto earlier = MarkdownBlockLayout::layout(then.first(), 0, thenPiece, metrics, width);
            // Takes the earlier layout and the length of the earlier shown text, without markup,
            // so that it knows where the new part begins. The result may be empty, meaning that
            // the lines cannot be kept and the block has to be laid out whole; it is tested before
            // use.
            const auto grown = MarkdownBlockLayout::grown(*earlier, thenText.text.size(), now.first(), 0,
                                                          nowPiece, metrics, width);
            const auto fresh = MarkdownBlockLayout::layout(now.first(), 0, nowPiece, metrics, width);
            if (keepsLines)
                QVERIFY2(grown, qPrintable(QString::number(width)));
            if (grown) {
                QCOMPARE(shownLines(*grown), shownLines(*fresh));
                QCOMPARE(grown->rect, fresh->rect);
            }

            // The document that took the longer text.
            MarkdownDocument growing(QString(), style);
            growing.setMarkdown(before);
            // The answer is not needed, but the question is: it makes the layout of the shorter
            // text. Without it the document would have nothing to grow from, and the longer text
            // would be laid out afresh.
            growing.heightForWidth(width);
            growing.setMarkdown(after);
            const MarkdownDocument whole(after, style);
            QCOMPARE(growing.heightForWidth(width), whole.heightForWidth(width));
            QCOMPARE(describe(growing.targets(width)), describe(whole.targets(width)));
            QVERIFY2(render(growing, width) == render(whole, width), qPrintable(QString::number(width)));
        }
    }

    // A long document lays out what is painted or hit, keeps the rest estimated, and ends up
    // with the same height as its blocks laid out one by one.
    void longDocumentLaysOutOnlyWhatIsShown()
    {
        QString text;
        for (int i = 0; text.size() <= MarkdownDocument::eagerCharacters * 4; ++i)
            text += QStringLiteral("## 第 %1 节\n\n").arg(i) +
                    QStringLiteral("这一段说明了构建脚本的改动和测试的结果。The fix keeps the API. ")
                        .repeated(4) +
                    "\n\n```cpp\nint x = 1;\n```\n\n- 一项\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
        MarkdownDocument document(text, lightStyle());
        const int blocks = int(document.blocks().size());
        const qreal estimated = document.heightForWidth(width400);
        // The height was answered from estimates alone: not one block has been laid out so far.
        QCOMPARE(document.blockLayoutsMade(), quint64(0));
        QImage image(int(width400), 600, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            document.paint(&painter, QPointF(0, 0), width400, QRectF(0, 0, width400, 600));
        }
        const quint64 painted = document.blockLayoutsMade();
        // The first 600 of height must have cost some layouts, but fewer than a quarter of the
        // blocks.
        QVERIFY2(painted > 0 && painted < quint64(blocks) / 4, qPrintable(QString::number(painted)));
        QVERIFY(document.linkAt(QPointF(5, 20), width400) == std::nullopt);
        QVERIFY(!document.positionAt(QPointF(5, estimated / 2), width400).isNull());
        QVERIFY(document.blockLayoutsMade() < quint64(blocks) / 2);
        // The estimate is within a quarter of the truth.
        qreal laidOut = 0;
        // Asking for a block's rectangle lays that block out, so the loop ends with no estimate
        // left. The total afterwards equals the number of blocks, which shows that those laid out
        // earlier, for the paint and the hit tests, were not done twice.
        for (int b = 0; b < blocks; ++b)
            document.blockRect(b, width400);
        laidOut = document.heightForWidth(width400);
        QCOMPARE(document.blockLayoutsMade(), quint64(blocks));
        QVERIFY2(qAbs(estimated - laidOut) < laidOut / 4,
                 qPrintable(QStringLiteral("%1 estimated, %2 laid out").arg(estimated).arg(laidOut)));
        // Painting the same place again lays out nothing new, and the first screen is the same
        // as that of the document laid out whole.
        QImage again(image.size(), QImage::Format_RGB32);
        again.fill(Qt::white);
        {
            QPainter painter(&again);
            document.paint(&painter, QPointF(0, 0), width400, QRectF(0, 0, width400, 600));
        }
        QCOMPARE(document.blockLayoutsMade(), quint64(blocks));
        // Equal pictures mean that the first paint already used true heights for the blocks it
        // showed, though the rest of the document was still estimated.
        QCOMPARE(again, image);
    }

    // The keyboard walks a long document's links and copy buttons a part at a time: the targets
    // of a band, one by index, or the first below a line are those of the whole list at the same
    // indices, and finding them lays out only the blocks they lie in (and the tables holding a
    // link, whose sideways scroll can hide it). Scrolled sideways, a wide table's hidden link
    // shows and the indices after it move.
    void targetsOfAPartAreThoseOfTheWholeList_data()
    {
        QTest::addColumn<qreal>("offset");
        QTest::newRow("tables at their start") << qreal(0);
        // At 300 wide the four columns stay at 160 each, 640 in all, so 600 is cut to the largest
        // offset, 640 − 300 = 340. The view then shows 340 to 640 and with it the link column,
        // which starts at 480. At offset 0 it shows 0 to 300 and that column is hidden.
        QTest::newRow("tables scrolled") << qreal(600);
    }
    void targetsOfAPartAreThoseOfTheWholeList()
    {
        QFETCH(qreal, offset);
        QString text;
        int tables = 0;
        for (int i = 0; text.size() <= MarkdownDocument::eagerCharacters * 4; ++i) {
            text += QStringLiteral("## 第 %1 节\n\n").arg(i) +
                    QStringLiteral("这一段说明了构建脚本的改动，见 [设计文档 %1](docs/d%1.md) 与 "
                                   "[**重要**的说明](https://e.example/%1)。")
                        .arg(i) +
                    QStringLiteral("测试的结果都在这里。").repeated(6) + "\n\n" +
                    QStringLiteral("没有链接的一段：").repeated(8) + "\n\n";
            if (i % 3 == 0)
                text += QStringLiteral("```cpp\nint x = %1;\n```\n\n").arg(i);
            // Tables come at every fifth section and are counted, because finding an index may
            // have to lay them out: whether their link counts depends on the scroll. The limits
            // below are therefore the number of tables plus a few blocks.
            if (i % 5 == 0) {
                text += QStringLiteral(
                            "| 名称 | 很长的说明文字 | 更长的说明文字内容 | 链接 |\n|---|---|---|---|\n"
                            "| 构建脚本第 %1 行 | 这里写了很多很多说明文字 | "
                            "这里也写了很多很多的说明文字 | [第 %1 行](https://t.example/%1) |\n\n")
                            .arg(i);
                ++tables;
            }
            if (i % 7 == 0)
                text += QStringLiteral("- 一项 <https://auto.example/%1>\n- [مرحبا](https://ar.example)\n\n")
                            .arg(i);
        }
        const qreal width = 300;
        // Makes a new document for each question. Layouts stay once made, so a document that had
        // answered before would report the work of both questions together.
        const auto fresh = [&] {
            auto document = std::make_unique<MarkdownDocument>(text, lightStyle());
            for (int b = 0; b < int(document->blocks().size()); ++b)
                if (document->blocks()[b].kind() == MarkdownBlock::Kind::Table)
                    document->setScrollOffset(b, offset);
            return document;
        };
        // A target in its block's own coordinates: blocks above one laid out alone keep estimated
        // heights, so only its place in its block compares.
        const auto inBlock = [width](const MarkdownDocument &document, QList<MarkdownDocument::Target> list) {
            // The list is taken by value, so moving its rectangles does not touch what the
            // document returned or keeps.
            for (MarkdownDocument::Target &target : list)
                target.rect.translate(0, -document.blockTop(target.block, width));
            return describe(list);
        };
        const auto whole = fresh();
        const QList<MarkdownDocument::Target> all = whole->targets(width);
        const QStringList allInBlock = inBlock(*whole, all);
        QVERIFY(all.size() > 100);

        // The count, without laying out more than the tables that hold a link.
        auto counted = fresh();
        QCOMPARE(counted->targetCount(width), int(all.size()));
        QVERIFY(counted->blockLayoutsMade() <= quint64(tables));

        // A band in the middle: the targets of the blocks meeting it, at their indices.
        auto banded = fresh();
        const qreal top = banded->heightForWidth(width) / 2;
        const MarkdownDocument::TargetRange band = banded->targetsIn(width, top, top + 600);
        QVERIFY(!band.targets.isEmpty());
        QVERIFY2(banded->blockLayoutsMade() <= quint64(tables + 30),
                 qPrintable(QString::number(banded->blockLayoutsMade())));
        // The band carries the index of its first target in the whole list. Cutting the same
        // stretch out of the full list must give the same lines, so both the contents and the
        // numbering are checked.
        QCOMPARE(inBlock(*banded, band.targets), allInBlock.mid(band.first, band.targets.size()));
        const int firstBlock = band.targets.first().block;
        const int lastBlock = band.targets.last().block;
        // The first block with a target must not start below the band, and the block after the
        // last one must not start above it, so no block is returned that lies wholly outside.
        QVERIFY(banded->blockTop(firstBlock, width) <= top + 600);
        QVERIFY(banded->blockTop(lastBlock + 1, width) >= top);
        // Nothing of the blocks it covers is left out.
        QVERIFY(band.first == 0 || all[band.first - 1].block < firstBlock);
        // Index of the first target behind the band. It must belong to a later block, since blocks
        // are returned with all their targets, even those that lie outside the band themselves.
        const qsizetype after = band.first + band.targets.size();
        QVERIFY(after == all.size() || all[after].block > lastBlock);

        // One by index; the first reaching a line.
        for (const int index : {0, int(all.size()) / 3, int(all.size()) - 1}) {
            // First, one from the middle and last, each in a new document: the work allowed is the
            // tables and the one block that holds the target. The first index past the end must
            // give nothing.
            auto single = fresh();
            const std::optional<MarkdownDocument::Target> found = single->target(width, index);
            QVERIFY(found);
            QCOMPARE(inBlock(*single, {*found}), allInBlock.mid(index, 1));
            QVERIFY(single->blockLayoutsMade() <= quint64(tables + 1));
            QVERIFY(!single->target(width, int(all.size())));
        }
        auto below = fresh();
        const int from = below->firstTargetFrom(width, top);
        QVERIFY(from >= 0);
        QVERIFY(below->blockLayoutsMade() <= quint64(tables + 30));
        QCOMPARE(inBlock(*below, {*below->target(width, from)}), allInBlock.mid(from, 1));
        // The target must reach the line or lie below it, and the one before it in the same block
        // must end above it. A target that the line cuts through therefore counts as the first.
        QVERIFY(below->target(width, from)->rect.bottom() >= top);
        if (from > 0 && all[from - 1].block == all[from].block)
            QVERIFY(below->target(width, from - 1)->rect.bottom() < top);
        // A line beyond the end of the document has no target below it, which is reported as -1.
        QCOMPARE(below->firstTargetFrom(width, below->heightForWidth(width) + 1), -1);
        // The copy button of a code block by its block.
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].kind == MarkdownDocument::Target::Kind::Copy) {
                // The first copy button in the list is enough; its block must lead back to the
                // same index.
                QCOMPARE(fresh()->firstTargetOf(width, all[i].block), int(i));
                break;
            }
    }

    // A long message that grows (or is rewritten) as it streams: when what changed is a few
    // blocks, they are laid out with the new text, so the height asked for before the paint is
    // the one the paint finds and painting the end lays out nothing more. A change that reaches
    // far back stays estimated, as the rest of a long document does.
    void longDocumentTakesNewTextWithItsHeight_data()
    {
        QTest::addColumn<bool>("rewriteStart");
        QTest::newRow("the last paragraph grows") << false;
        QTest::newRow("the first heading changes") << true;
    }

    void longDocumentTakesNewTextWithItsHeight()
    {
        QFETCH(bool, rewriteStart);
        QString text;
        for (int i = 0; text.size() <= MarkdownDocument::eagerCharacters * 3; ++i)
            text += QStringLiteral("## 第 %1 节\n\n").arg(i) +
                    QStringLiteral("这一段说明了构建脚本的改动。The parser keeps its place. ").repeated(5) +
                    "\n\n```cpp\nint x = 1;\n```\n\n";
        // Left without a blank line after it, so the sentences added later join this paragraph and
        // do not open a new block.
        text += QStringLiteral("最后一段正在写，");
        MarkdownDocument document(text, lightStyle());
        // Shifts the document up so that its last 600 fill the image. At a height of 5000 the
        // origin is -4400 and the exposed rectangle starts at 4400, as it is given in the
        // document's own coordinates.
        const auto paintEnd = [&document] {
            const qreal height = document.heightForWidth(width400);
            QImage image(int(width400), 600, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            document.paint(&painter, QPointF(0, 600 - height), width400,
                           QRectF(0, height - 600, width400, 600));
        };
        paintEnd(); // the reader follows the end
        QVERIFY(document.heightForWidth(width400) > 0);
        // The rewriting row replaces the first line and keeps the rest from its line break on, so
        // all blocks but the heading have the same text as before.
        const QString next = rewriteStart
                                 ? QStringLiteral("## 新的开头\n\n") + text.mid(text.indexOf(u'\n'))
                                 : text + QStringLiteral("又写了一句。The agent keeps writing. ").repeated(6);
        const quint64 before = document.blockLayoutsMade();
        const int first = document.setMarkdown(next);
        // setMarkdown() returns the index of the first block that changed: 0 for the heading, or
        // the last block when the end grows.
        QCOMPARE(first, rewriteStart ? 0 : int(document.blocks().size()) - 1);
        const qreal height = document.heightForWidth(width400);
        const quint64 made = document.blockLayoutsMade();
        // A growing end is laid out by the time the height has been answered, so a view sized from
        // it needs no correction while painting. After a change at the start nothing is laid out
        // yet and the height is an estimate.
        QCOMPARE(made - before, quint64(rewriteStart ? 0 : 1));
        paintEnd();
        // Held to the growing row alone: after a rewritten start the paint lays out blocks itself,
        // and their true heights may move the total.
        if (!rewriteStart) {
            QCOMPARE(document.blockLayoutsMade(), made);
            QCOMPARE(document.heightForWidth(width400), height);
        }
        // Laid out whole, it is the document a fresh one of the same text is.
        MarkdownDocument fresh(next, lightStyle());
        for (int b = 0; b < int(document.blocks().size()); ++b) {
            document.blockRect(b, width400);
            fresh.blockRect(b, width400);
        }
        QCOMPARE(document.heightForWidth(width400), fresh.heightForWidth(width400));
    }

    // New text repaints the view from the first block that changed down, not the blocks above.
    void newTextRepaintsOnlyWhatChanged()
    {
        auto typography = freshTypography();
        const QString head = QStringLiteral("## 标题\n\n第一段文字，说明这次改动。\n\n```sh\nmake\n```\n\n");
        NativeMarkdown view(head + "正在写", {}, typography.get());
        // The extra 200 leaves room for the paragraph to grow inside the view. The test does not
        // resize afterwards, since that could repaint the upper blocks for a reason of its own.
        view.resize(400, view.heightForWidth(400) + 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        struct Paints : QObject
        {
            QRegion painted;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // Adds up the regions of all paints, because one change may be painted in several
                // goes. Returning false lets the view handle the event as usual.
                if (event->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent *>(event)->region();
                return false;
            }
        } paints;
        QTRY_VERIFY(!view.document().blocks().isEmpty());
        // Lets the first full paint happen before the filter is installed, or it would be counted
        // as caused by the new text.
        QCoreApplication::processEvents();
        view.installEventFilter(&paints);
        view.setText(head + "正在写的一段话，继续写下去。");
        QTRY_VERIFY_WITH_TIMEOUT(!paints.painted.isEmpty(), 30000);
        const int changedTop = int(view.document().blockRect(3, 400).top());
        // Makes sure that the changed block lies well below the top; near 0 a repaint of the whole
        // view would pass as well. The next check allows one unit for rounding the region outward.
        QVERIFY(changedTop > 40);
        QVERIFY2(paints.painted.boundingRect().top() >= changedTop - 1,
                 qPrintable(QStringLiteral("painted from %1, the changed block starts at %2")
                                .arg(paints.painted.boundingRect().top())
                                .arg(changedTop)));
    }

    void screenshots_data()
    {
        QTest::addColumn<Theme::Scheme>("scheme");
        QTest::newRow("light") << Theme::Scheme::Light;
        QTest::newRow("dark") << Theme::Scheme::Dark;
    }

    void screenshots()
    {
        QFETCH(Theme::Scheme, scheme);
        auto typography = freshTypography();
        QWidget window;
        window.setAutoFillBackground(true);
        window.resize(600, 100);
        auto *view = new NativeMarkdown(agentMessage, {}, typography.get(), &window);
        view->setGeometry(20, 20, 560, view->heightForWidth(560));
        window.resize(600, view->height() + 40);
        auto *code = new CodeBlock(QStringLiteral("$ ctest --output-on-failure -j3 -R 'relay|markdown|store' "
                                                  "--timeout 300 --repeat until-fail:3"),
                                   "bash", typography.get(), &window);
        // Placed at the window's present bottom edge, after which the window is made taller by the
        // view's height and a margin of 20. The growing view is stacked in the same way.
        code->setGeometry(20, window.height(), 560, code->heightForWidth(560));
        window.resize(600, window.height() + code->height() + 20);
        // A message still being written, painted at each step of its growth.
        auto *growing = new NativeMarkdown(QStringLiteral("正在检查"), {}, typography.get(), &window);
        growing->setGeometry(20, window.height(), 560, growing->heightForWidth(560));
        window.show();
        QString written = QStringLiteral("正在检查");
        for (const QString &step :
             {QStringLiteral("启动流程里的 `--demo` 参数，"),
              QStringLiteral("发现桌面图标启动时参数被丢弃了，"),
              QStringLiteral("the launcher passes only the first argument to **Relay::start**, "),
              QStringLiteral("所以需要在 [入口脚本](./scripts/launch.sh) 里把全部参数转发过去，"),
              QStringLiteral("然后补一个测试覆盖桌面启动的情形。")}) {
            written += step;
            growing->setText(written);
            growing->resize(560, growing->heightForWidth(560));
            // repaint() draws at once, so each step of the growth is painted on its own; requested
            // updates could be merged into one paint of the final text.
            growing->repaint();
        }
        window.resize(600, growing->geometry().bottom() + 20);
        // The theme changes after the views have been built and painted in light, so the dark
        // picture also shows that they take on a new palette.
        Theme::apply(*qApp, scheme);
        QCoreApplication::processEvents();
        QDir().mkpath("/tmp/orvane-markdown");
        const QString name = scheme == Theme::Scheme::Light ? "light" : "dark";
        // The check is that the picture could be written; its contents are not compared with
        // anything. Both rows write to the same folder under different names.
        QVERIFY(window.grab().save("/tmp/orvane-markdown/message-" + name + ".png"));
        Theme::apply(*qApp, Theme::Scheme::Light);
    }
};

// The tests need widgets, fonts and a clipboard, so the macro sets up an application object before
// it runs them. The include after it brings in the meta-object code that Q_OBJECT needs when a
// class is declared in a source file.
QTEST_MAIN(TestMarkdownView)
#include "tst_markdownview.moc"
