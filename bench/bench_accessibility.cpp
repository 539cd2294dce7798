// What a screen reader's walk of a long reply costs: a markdown reply of about 200 KB with a link
// or two on most lines and a code block every few sections, shown in a NativeMarkdown 860 pt
// wide inside a scroll area, as a transcript shows it, below a line edit that has the focus. The
// walk asks the reply's accessible interface for every child (the links and copy buttons) and
// each child for what a screen reader reads of it: name, description, role, state, rectangle,
// whether it is valid, and its index in its parent. The first walk on a view made afresh lays out
// the whole reply (only its first screen was painted); a second walk follows at once. The
// reference, measured in the same run on the same text, is one full layout of the reply: every
// block of an already parsed document laid out at the same width.
//
//   bench_accessibility [--runs N] [MULTIPLE...]
//
// MULTIPLE (default: 1 4 16) scales the reply and its links: 1 is about 200 KB with 1,700 links
// and copy buttons, 16 is sixteen times both. Printed per multiple, as median and worst of N runs
// (default 5), each on a view made afresh: the layout, both walks, their ratio to the layout
// (goal: a walk costs no more than a few times one layout) and the first walk per child; at the
// end the growth of the first walk per child against the first multiple (goal: linear, about 1).
// Then the reply read aloud: every line of its text in order through the text interface, as a
// screen reader reads a message from its start (goal: linear in the text, a few times a layout).

#include "BenchFigures.h"
#include "conversation/markdown/views/MarkdownDocument.h"
#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/typography/TypographyPreferences.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace {

constexpr qreal columnWidth = 860;
constexpr int sectionsPerMultiple = 150; // about 1.4 KB and eight links a section

// Section `i` of the reply: a heading, prose in Chinese and English with links and autolinks,
// a list of links, and every third section a code block (a copy button).
QString section(int i)
{
    const QString n = QString::number(i);
    QString text = QStringLiteral("## 第 %1 节：模块说明\n\n").arg(n);
    text +=
        QStringLiteral("本节说明 `module_%1` 的改动，详见 [设计文档 %1](https://example.com/docs/%1.html) 和 "
                       "[接口说明](./docs/api-%1.md)。重连逻辑在心跳超时之后会清理挂起的请求，"
                       "调用方不需要同步更新。The change keeps the **public API** unchanged and drops "
                       "the *extra* allocation per call; see [the RFC](https://example.org/rfc/%1) and "
                       "<https://example.net/issue/%1> for the discussion that led to it.\n\n")
            .arg(n);
    text += QStringLiteral("第二段继续说明测试：补充了断线重连、超时和重复应答三个场景，见 "
                           "[测试说明](./tests/relay-%1.md)。The benchmark numbers are in "
                           "[the report](https://example.com/bench/%1) and the follow-up work is tracked "
                           "in [another issue](https://example.com/issues/%1), which also lists what is "
                           "left for the next release and who reviews it.\n\n")
                .arg(n);
    for (int item = 0; item < 4; ++item)
        text += QStringLiteral("- 条目 %1.%2：把超时处理提取到 `PendingTable::expire()`，参考 "
                               "[第 %2 项](https://example.com/items/%1/%2)\n")
                    .arg(n)
                    .arg(item);
    text += u'\n';
    if (i % 3 == 0) {
        text += QStringLiteral("```cpp\nvoid PendingTable::expire_%1(QDateTime now)\n{\n"
                               "    for (auto it = m_pending.begin(); it != m_pending.end();) // 逐个检查\n"
                               "        it = it->deadline < now ? m_pending.erase(it) : std::next(it);\n"
                               "}\n```\n\n")
                    .arg(n);
    }
    return text;
}

QString reply(int multiple)
{
    QString text;
    for (int i = 0; i < sectionsPerMultiple * multiple; ++i)
        text += section(i);
    return text;
}

double milliseconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// One full layout of `text` at the column's width: every block of the parsed document.
double layoutOnce(const QString &text, const MarkdownDocument::Style &style)
{
    const MarkdownDocument document(text, style);
    const int blocks = int(document.blocks().size());
    QElapsedTimer clock;
    clock.start();
    for (int b = 0; b < blocks; ++b)
        document.blockRect(b, columnWidth);
    return milliseconds(clock);
}

struct Walk
{
    double ms = 0;
    int children = 0;
    qint64 read = 0; // what was read, so that nothing is optimised away
};

// Everything a screen reader asks of every child of the view's interface.
Walk walk(NativeMarkdown *view)
{
    Walk result;
    QElapsedTimer clock;
    clock.start();
    QAccessibleInterface *document = QAccessible::queryAccessibleInterface(view);
    result.children = document->childCount();
    for (int i = 0; i < result.children; ++i) {
        QAccessibleInterface *child = document->child(i);
        result.read += child->text(QAccessible::Name).size();
        result.read += child->text(QAccessible::Description).size();
        result.read += int(child->role());
        result.read += child->state().focusable ? 1 : 0;
        result.read += child->rect().width();
        result.read += child->isValid() ? 1 : 0;
        result.read += document->indexOfChild(child) == i ? 1 : 0;
    }
    result.ms = milliseconds(clock);
    return result;
}

// A screen reader reading the reply aloud from its start: its text line after line (a line of
// a markdown text is a paragraph, a list item, a table row or a line of code), through the text
// interface. `children` counts the lines.
Walk readLines(NativeMarkdown *view)
{
    Walk result;
    QElapsedTimer clock;
    clock.start();
    QAccessibleTextInterface *text = QAccessible::queryAccessibleInterface(view)->textInterface();
    const int length = text->characterCount();
    int start = 0;
    int end = 0;
    for (int offset = 0; offset < length; offset = qMax(end, offset + 1)) {
        result.read += text->textAtOffset(offset, QAccessible::LineBoundary, &start, &end).size();
        ++result.children;
    }
    result.ms = milliseconds(clock);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // The offscreen platform's word on every window whose layout sets its minimum size.
    static const QtMessageHandler fallback = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (!message.contains(QLatin1String("propagateSizeHints")))
            fallback(type, context, message);
    });
    QApplication app(argc, argv);
    Theme::apply(app, Theme::Scheme::Light);
    QTemporaryDir folder;
    TypographyPreferences typography(folder.filePath(QStringLiteral("typography.ini")));
    const MarkdownDocument::Style style = MarkdownDocument::Style::from(typography, QApplication::palette());

    int runs = 5;
    QList<int> multiples;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype a = 0; a < arguments.size(); ++a) {
        if (arguments[a] == QLatin1String("--runs") && a + 1 < arguments.size())
            runs = qMax(1, arguments[++a].toInt());
        else if (arguments[a].toInt() > 0)
            multiples.append(arguments[a].toInt());
    }
    if (multiples.isEmpty())
        multiples = {1, 4, 16};

    std::printf("Screen reader walk of a long reply in a %.0f pt column, %d runs each\n", columnWidth, runs);
    double firstPerChild = 0;
    int firstMultiple = 0;
    QList<std::pair<int, double>> perChild;
    for (const int multiple : multiples) {
        const QString text = reply(multiple);
        QList<double> layouts;
        QList<double> walks;
        QList<double> again;
        QList<double> lines;
        int lineCount = 0;
        int children = 0;
        qint64 read = 0;
        for (int run = 0; run < runs; ++run) {
            layouts.append(layoutOnce(text, style));
            // A view made afresh and shown, its first screen painted, as a reply is when a
            // screen reader starts its walk.
            QWidget window;
            auto *column = new QVBoxLayout(&window);
            auto *field = new QLineEdit(&window);
            column->addWidget(field);
            auto *area = new QScrollArea(&window);
            area->setWidgetResizable(true);
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            auto *view = new NativeMarkdown(text, {}, &typography);
            area->setWidget(view);
            column->addWidget(area);
            const QMargins margins = column->contentsMargins();
            window.resize(int(columnWidth) + area->verticalScrollBar()->sizeHint().width() +
                              2 * area->frameWidth() + margins.left() + margins.right(),
                          900);
            window.show();
            if (!QTest::qWaitForWindowExposed(&window))
                return 1;
            field->setFocus();
            QCoreApplication::processEvents();
            if (view->width() != int(columnWidth)) {
                std::fprintf(stderr, "the view is %d pt wide, not %.0f\n", view->width(), columnWidth);
                return 1;
            }
            const Walk once = walk(view);
            walks.append(once.ms);
            children = once.children;
            read += once.read;
            const Walk twice = walk(view);
            again.append(twice.ms);
            read += twice.read;
            const Walk aloud = readLines(view);
            lines.append(aloud.ms);
            lineCount = aloud.children;
            read += aloud.read;
        }
        const Figures layout = summarise(layouts);
        const Figures walked = summarise(walks);
        const Figures walkedAgain = summarise(again);
        const Figures aloud = summarise(lines);
        const double childUs = children > 0 ? walked.median * 1000 / children : 0;
        std::printf("\n%2dx: %lld KB of markdown (UTF-8), %d links and copy buttons (read %lld)\n", multiple,
                    qlonglong(text.toUtf8().size() / 1024), children, qlonglong(read));
        std::printf("  one full layout (reference)  median %9.2f ms   worst %9.2f ms\n", layout.median,
                    layout.worst);
        std::printf("  first walk of every child    median %9.2f ms   worst %9.2f ms   %7.2fx the layout\n",
                    walked.median, walked.worst, walked.median / layout.median);
        std::printf("  second walk                  median %9.2f ms   worst %9.2f ms   %7.2fx the layout\n",
                    walkedAgain.median, walkedAgain.worst, walkedAgain.median / layout.median);
        std::printf("  (goal: a walk at most a few times the layout)\n");
        std::printf("  every line read in order      median %9.2f ms   worst %9.2f ms   %7.2fx the layout "
                    "(%d lines)\n",
                    aloud.median, aloud.worst, aloud.median / layout.median, lineCount);
        std::printf("  first walk per child         %9.2f us\n", childUs);
        perChild.append({multiple, childUs});
        if (firstMultiple == 0) {
            firstMultiple = multiple;
            firstPerChild = childUs;
        }
    }
    if (perChild.size() > 1) {
        std::printf("\nGrowth of the first walk per child against %dx (goal: about 1, linear in the links)\n",
                    firstMultiple);
        for (const auto &[multiple, us] : perChild)
            std::printf("  %2dx  %6.2f\n", multiple, firstPerChild > 0 ? us / firstPerChild : 0);
    }
    return 0;
}
