// Markdown parsing and layout cost.
//
//   bench_markdown [FILE...]
//
// Each FILE is a corpus of agent messages; with FILE.offsets beside it (byte offsets of the
// messages, as agent_markdown_corpus.py writes them) it is split into those messages, else it is
// one message. Without a FILE the corpus script writes about 10 MB of agent-style markdown into a
// temporary folder. Prints, as median and worst of several runs:
//   - our throughput (blocks, then the inline runs of every block, uncached) per message, against
//     the C parser md4c (parse only, callbacks that do nothing; tables and strikethrough, raw HTML
//     read as text as ours does; goal: at least 0.8x its speed) and the C reference parser
//     cmark-gfm (core with the table, strikethrough and autolink extensions, parse and render to
//     HTML; goal: at least 2x), in alternating rounds: medians of the rounds' medians, the worst
//     of all runs, and the ratios;
//   - 128 KiB of markdown parsed whole (goal: at most 2 ms);
//   - pathological inputs against plain prose of the same size (paragraphs of a few sentences, no
//     markup), per byte (goal: at most 5x), warm in this process and cold, each parse in a fresh
//     process of its own (the same program, run with --cold CASE), with the page faults the parse
//     took: once as the input was built, once with the heap's free memory handed back first
//     (--fresh-heap), so that neither parse reuses pages that building its input touched;
//   - laying out and painting one 16,000-character message with ten code blocks and a table at
//     860 pt (goal: under 16 ms);
//   - a message row of 100 KB and of 1 MB built: the view made, measured at 860 pt and its first
//     screen painted (goals: at most 8 and 16 ms).

#include "BenchFigures.h"
#include "conversation/markdown/InlineParser.h"
#include "conversation/markdown/MarkdownCache.h"
#include "conversation/markdown/MarkdownParser.h"
#include "conversation/markdown/views/MarkdownDocument.h"
#include "conversation/markdown/views/NativeMarkdown.h"
#include "conversation/typography/TypographyPreferences.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#ifdef ORVANE_BENCH_MD4C
#include <md4c.h>
#endif
#ifdef ORVANE_BENCH_CMARK_GFM
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#endif

namespace {

constexpr int runs = 7;

// Times `work` `runs` times, in milliseconds.
Figures measure(const std::function<void()> &work, int count = runs)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return summarise(std::move(times));
}

qsizetype sink = 0; // printed at the end, so the optimiser keeps the work

// Everything a message view asks of the parser, without the caches.
void parseMessage(const QString &text)
{
    const MarkdownBlocks blocks = MarkdownParser::parse(text);
    for (const MarkdownBlock &block : blocks) {
        switch (block.kind()) {
        case MarkdownBlock::Kind::Code:
        case MarkdownBlock::Kind::Rule:
            break;
        case MarkdownBlock::Kind::Table:
            for (int r = 0; r < block.rowCount(); ++r)
                for (int c = 0, cells = block.cellCount(r); c < cells; ++c)
                    sink += InlineParser::parse(block.cell(r, c), &MarkdownParser::rewriteTarget).runs.size();
            break;
        default:
            sink += InlineParser::parse(block.text(), &MarkdownParser::rewriteTarget).runs.size();
        }
    }
}

#ifdef ORVANE_BENCH_CMARK_GFM
void cmarkMessage(const QByteArray &utf8)
{
    static const char *const extensions[] = {"table", "strikethrough", "autolink"};
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char *name : extensions)
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    char *html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    sink += qsizetype(strlen(html));
    free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
}
#endif

#ifdef ORVANE_BENCH_MD4C
void md4cMessage(const QByteArray &utf8)
{
    static const MD_PARSER parser = [] {
        MD_PARSER p{};
        p.abi_version = 0;
        // Our grammar's extensions: tables and "~~"; raw HTML is text, autolinks need "<" and ">".
        p.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_NOHTML;
        p.enter_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
        p.leave_block = [](MD_BLOCKTYPE, void *, void *) { return 0; };
        p.enter_span = [](MD_SPANTYPE, void *, void *) { return 0; };
        p.leave_span = [](MD_SPANTYPE, void *, void *) { return 0; };
        p.text = [](MD_TEXTTYPE, const MD_CHAR *, MD_SIZE size, void *) {
            sink += qsizetype(size);
            return 0;
        };
        return p;
    }();
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, nullptr);
}
#endif

struct Corpus
{
    std::vector<QString> messages;
    std::vector<QByteArray> utf8;
    qsizetype bytes = 0;
};

Corpus load(const QString &path)
{
    Corpus corpus;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QByteArray all = file.readAll();
    std::vector<qsizetype> offsets;
    QFile offsetFile(path + ".offsets");
    if (offsetFile.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : offsetFile.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                offsets.push_back(line.trimmed().toLongLong());
    }
    if (offsets.empty())
        offsets.push_back(0);
    offsets.push_back(all.size());
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
        const QByteArray message = all.mid(offsets[i], offsets[i + 1] - offsets[i]);
        corpus.utf8.push_back(message);
        corpus.messages.push_back(QString::fromUtf8(message));
    }
    corpus.bytes = all.size();
    return corpus;
}

QString corpusScript()
{
    const QString source = QStringLiteral(ORVANE_SOURCE_DIR);
    for (const QString &candidate : {source + "/../shared/bench/agent_markdown_corpus.py",
                                     source + "/../../shared/bench/agent_markdown_corpus.py"})
        if (QFile::exists(candidate))
            return candidate;
    return {};
}

double megabytesPerSecond(qsizetype bytes, double milliseconds)
{
    return bytes / 1e6 / (milliseconds / 1e3);
}

// Rounds of each contender in turn, so that a change in the machine's load falls on all of them.
constexpr int rounds = 5;

struct Contender
{
    const char *name;  // short, for the ratio
    const char *label; // what is measured
    std::function<void()> work;
    std::vector<double> medians{}; // one per round
    double worst = 0;
};

void throughput(const Corpus &corpus)
{
    std::vector<Contender> contenders;
    contenders.push_back({"ours", "ours (blocks + inline)", [&] {
                              for (const QString &message : corpus.messages)
                                  parseMessage(message);
                          }});
#ifdef ORVANE_BENCH_MD4C
    contenders.push_back({"md4c", "md4c (parse)", [&] {
                              for (const QByteArray &message : corpus.utf8)
                                  md4cMessage(message);
                          }});
#endif
#ifdef ORVANE_BENCH_CMARK_GFM
    cmark_gfm_core_extensions_ensure_registered();
    contenders.push_back({"cmark-gfm", "cmark-gfm (parse + HTML)", [&] {
                              for (const QByteArray &message : corpus.utf8)
                                  cmarkMessage(message);
                          }});
#endif
    for (int round = 0; round < rounds; ++round) {
        for (Contender &contender : contenders) {
            const Figures figures = measure(contender.work);
            contender.medians.push_back(figures.median);
            contender.worst = std::max(contender.worst, figures.worst);
        }
    }
    std::printf("corpus: %zu messages, %.2f MB, %d rounds of %d runs\n", corpus.messages.size(),
                corpus.bytes / 1e6, rounds, runs);
    for (Contender &contender : contenders) {
        std::sort(contender.medians.begin(), contender.medians.end());
        std::printf("  %-26s median %7.1f MB/s  worst %7.1f MB/s\n", contender.label,
                    megabytesPerSecond(corpus.bytes, contender.medians[contender.medians.size() / 2]),
                    megabytesPerSecond(corpus.bytes, contender.worst));
    }
    const Contender &ours = contenders.front();
    const auto ratio = [&](const char *name, const char *goal) {
        for (const Contender &other : contenders) {
            if (std::strcmp(other.name, name) != 0)
                continue;
            std::printf("  speed ours / %-12s median %5.2fx  worst-to-worst %5.2fx   (goal %s)\n", name,
                        other.medians[other.medians.size() / 2] / ours.medians[ours.medians.size() / 2],
                        other.worst / ours.worst, goal);
            return;
        }
        std::printf("  %s not built in: install its Debian package and reconfigure for the ratio\n", name);
    };
    ratio("md4c", ">= 0.8x");
    ratio("cmark-gfm", ">= 2x");
}

void oneLargeText(const Corpus &corpus)
{
    constexpr qsizetype target = 128 * 1024;
    QByteArray utf8;
    for (const QByteArray &message : corpus.utf8) {
        if (utf8.size() + message.size() > target)
            break;
        utf8 += message;
    }
    while (utf8.size() < target)
        utf8 += "Plain prose fills the rest of the text. ";
    utf8.truncate(target);
    const QString text = QString::fromUtf8(utf8); // a cut character at the end becomes U+FFFD
    const Figures figures = measure([&] { parseMessage(text); }, 21);
    std::printf("128 KiB of markdown:       median %6.2f ms  worst %6.2f ms   (goal <= 2 ms)\n",
                figures.median, figures.worst);
}

struct Case
{
    const char *name;
    QString text;
};

const QString sentence = QStringLiteral(
    "我先检查了仓库的目录结构，确认构建脚本和测试入口的位置。The build passed with zero warnings. ");

// Plain prose as messages hold it: paragraphs of a few sentences, no markup.
QString prose(qsizetype characters)
{
    const QString paragraph = sentence.repeated(3) + "\n\n";
    QString text = paragraph.repeated(characters / paragraph.size() + 1);
    text.truncate(characters);
    return text;
}

std::vector<Case> pathologicalCases()
{
    QString mebibyteLine = sentence.repeated(1024 * 1024 / sentence.size() + 1);
    mebibyteLine.truncate(1024 * 1024);
    QString tableRow = QStringLiteral("| a | b |\n|---|---|\n");
    tableRow += QStringLiteral("| 单元格 ").repeated(1024 * 1024 / 6);
    return {
        {"100,000 *", QString(100000, u'*')},
        {"100,000 _", QString(100000, u'_')},
        {"50,000 [", QString(50000, u'[')},
        {"50,000 `", QString(50000, u'`')},
        {"10,000 nested [[[", QString(10000, u'[') + "a" + QString(10000, u']')},
        {"[a](b \" x 10,000", QStringLiteral("[a](b \"").repeated(10000)},
        {"one 1 MiB line", mebibyteLine},
        {"1 MiB table row", tableRow},
        {"unclosed fence, 1 MiB", "```\n" + QStringLiteral("let x = 1;\n").repeated(1024 * 1024 / 11)},
        {"fence openers x 50,000", QStringLiteral("```\n~~~\n").repeated(50000)},
    };
}

// One cold parse of case `index` (or of prose of its size) in this fresh process; prints the
// milliseconds and the page faults the parse took. Building the inputs leaves freed memory in the
// heap that a parse may reuse without touching a new page; with `freshHeap` it is handed back to
// the system first, so that every page the parse writes to is new, as in a process that has done
// nothing else yet.
int coldParse(int index, bool asProse, bool freshHeap)
{
    const std::vector<Case> cases = pathologicalCases();
    if (index < 0 || size_t(index) >= cases.size())
        return 1;
    const QString text = asProse ? prose(cases[size_t(index)].text.size()) : cases[size_t(index)].text;
    if (freshHeap)
        malloc_trim(0);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    parseMessage(text);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%.4f %ld\n", elapsed, after.ru_minflt - before.ru_minflt);
    return sink < 0 ? 1 : 0;
}

void pathologicalCold(const QString &program, bool freshHeap)
{
    const std::vector<Case> cases = pathologicalCases();
    struct Cold
    {
        double milliseconds;
        long faults;
    };
    const auto run = [&](int index, bool asProse) {
        QProcess child;
        QStringList arguments{"--cold", QString::number(index)};
        if (asProse)
            arguments << "--prose";
        if (freshHeap)
            arguments << "--fresh-heap";
        child.start(program, arguments);
        if (!child.waitForFinished(120000) || child.exitCode() != 0)
            qFatal("the cold run failed");
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        return Cold{figures.value(0).toDouble(), figures.value(1).toLong()};
    };
    std::printf(
        "pathological input, cold: each parse in a fresh process, against prose likewise (goal <= 5x),\n"
        "%s; page faults during the parse, median:\n",
        freshHeap ? "the heap's free memory handed back before the parse"
                  : "the parse may reuse the memory freed while its input was built");
    const auto byTime = [](const Cold &a, const Cold &b) { return a.milliseconds < b.milliseconds; };
    const auto byFaults = [](const Cold &a, const Cold &b) { return a.faults < b.faults; };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<Cold> input, reference;
        for (int r = 0; r < 5; ++r) {
            input.push_back(run(int(i), false));
            reference.push_back(run(int(i), true));
        }
        std::sort(input.begin(), input.end(), byTime);
        std::sort(reference.begin(), reference.end(), byTime);
        const double median = input[input.size() / 2].milliseconds;
        const double proseMedian = reference[reference.size() / 2].milliseconds;
        const double worst = input.back().milliseconds;
        std::sort(input.begin(), input.end(), byFaults);
        std::sort(reference.begin(), reference.end(), byFaults);
        std::printf(
            "  %-24s %8.2f ms  prose %7.2f ms   ratio median %5.2fx  worst %5.2fx   faults %5ld / %5ld\n",
            cases[i].name, median, proseMedian, median / proseMedian, worst / proseMedian,
            input[input.size() / 2].faults, reference[reference.size() / 2].faults);
    }
}

void pathological()
{
    const std::vector<Case> cases = pathologicalCases();
    std::printf("pathological input, warm, time per byte against prose of the same size (goal <= 5x):\n");
    for (const Case &c : cases) {
        const QString same = prose(c.text.size());
        const Figures input = measure([&] { parseMessage(c.text); });
        const Figures reference = measure([&] { parseMessage(same); });
        std::printf("  %-24s %8.2f ms  prose %7.2f ms   ratio median %5.2fx  worst %5.2fx\n", c.name,
                    input.median, reference.median, input.median / reference.median,
                    input.worst / reference.median);
    }
    // Links after many "[" that can no longer open one: the time must grow with the input, not
    // with its square.
    const auto links = [](int count) {
        return QString(50000, u'[') + QStringLiteral("[a](b) ").repeated(count);
    };
    const QString single = links(10000);
    const QString twice = links(20000);
    const Figures one = measure([&] { parseMessage(single); });
    const Figures two = measure([&] { parseMessage(twice); });
    std::printf("  50,000 [ then 10,000 / 20,000 links: %.2f / %.2f ms (x%.2f for twice the links)\n",
                one.median, two.median, two.median / one.median);
}

void layoutAndPaint()
{
    QString message;
    const QString prose = QStringLiteral(
        "我把重复的逻辑提取到一个辅助函数里，减少了大约六十行代码。Memory usage dropped by about "
        "a third after switching to a **shared buffer** and `std::span`. ");
    const QString code =
        QStringLiteral("```cpp\nvoid PendingTable::expire(QDateTime now)\n{\n    for (auto it = "
                       "m_pending.begin(); it != m_pending.end();)\n        it = it->deadline < now ? "
                       "m_pending.erase(it) : std::next(it);\n}\n```\n\n");
    const QString table =
        QStringLiteral("| 文件 | 改动 | 说明 |\n|---|---|---|\n| Relay.cpp | +42 −17 | 心跳与挂起表 |\n"
                       "| tst_relay_channel.cpp | +88 | 新增断线、超时和重复应答三个场景 |\n\n");
    message += table;
    for (int i = 0; i < 10; ++i)
        message += QStringLiteral("## 第 %1 步\n\n").arg(i + 1) + prose.repeated(3) + "\n\n- " + prose +
                   "\n\n" + code;
    while (message.size() < 16000)
        message += prose;
    message.truncate(16000);

    const MarkdownDocument::Style style{16, 6, Theme::palette(Theme::Scheme::Light)};
    // The surface is made once: filling a picture this tall is not the document's work.
    const qreal fullHeight = MarkdownDocument(message, style).heightForWidth(860);
    QImage image(860, int(fullHeight) + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    const QRectF viewport(0, 0, 860, 900);
    std::vector<double> layouts, whole, visible;
    for (int run = 0; run < 15; ++run) {
        MarkdownCache::clearCaches();
        QElapsedTimer timer;
        timer.start();
        MarkdownDocument document(message, style);
        document.heightForWidth(860);
        layouts.push_back(timer.nsecsElapsed() / 1e6);
        QPainter painter(&image);
        timer.restart();
        document.paint(&painter, QPointF(0, 0), 860, viewport);
        visible.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        document.paint(&painter, QPointF(0, 0), 860, QRectF(image.rect()));
        whole.push_back(timer.nsecsElapsed() / 1e6);
    }
    const auto report = [](const char *what, std::vector<double> &times) {
        std::sort(times.begin(), times.end());
        std::printf("  %-36s median %6.2f ms  worst %6.2f ms\n", what, times[times.size() / 2], times.back());
    };
    std::vector<double> shown(layouts.size()), all(layouts.size());
    for (size_t i = 0; i < layouts.size(); ++i) {
        shown[i] = layouts[i] + visible[i];
        all[i] = layouts[i] + whole[i];
    }
    std::printf("16,000 characters with 10 code blocks and a table at 860 pt, %.0f pt tall (goal < 16 ms):\n",
                fullHeight);
    report("lay out", layouts);
    report("lay out + paint the first 900 pt", shown);
    report("lay out + paint all of it", all);
}

// A message of about `bytes` of UTF-8 from the corpus's messages, one after another.
QString messageOf(const Corpus &corpus, qsizetype bytes)
{
    QByteArray utf8;
    while (utf8.size() < bytes)
        for (const QByteArray &message : corpus.utf8) {
            utf8 += message + "\n\n";
            if (utf8.size() >= bytes)
                break;
        }
    return QString::fromUtf8(utf8);
}

// A transcript row of one agent message: the view made, measured at 860 pt and its first screen
// painted, as the transcript does when the row comes into view.
void rowBuilt(const Corpus &corpus)
{
    std::printf("agent message row built (view made, measured at 860 pt, first 900 pt painted):\n");
    for (const auto &[bytes, goal] : {std::pair<qsizetype, double>{100 * 1024, 8}, {1024 * 1024, 16}}) {
        const QString text = messageOf(corpus, bytes);
        QImage screen(860, 900, QImage::Format_ARGB32_Premultiplied);
        qreal height = 0;
        const Figures figures = measure(
            [&] {
                MarkdownCache::clearCaches();
                NativeMarkdown view(text, {});
                view.resize(860, view.heightForWidth(860));
                height = view.height();
                screen.fill(Qt::white);
                view.render(&screen, QPoint(), QRegion(0, 0, 860, 900));
            },
            9);
        std::printf("  %5lld KB (%6.0f pt tall)  median %6.2f ms  worst %6.2f ms   (goal <= %.0f ms)\n",
                    qlonglong(text.toUtf8().size() / 1024), height, figures.median, figures.worst, goal);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A cold parse in a fresh process: nothing else runs before it.
    if (argc >= 3 && QByteArray(argv[1]) == "--cold") {
        const QList<QByteArray> options(argv + 3, argv + argc);
        return coldParse(QByteArray(argv[2]).toInt(), options.contains("--prose"),
                         options.contains("--fresh-heap"));
    }
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStringList files = app.arguments().mid(1);
    QTemporaryDir folder;
    if (files.isEmpty()) {
        const QString script = corpusScript();
        if (script.isEmpty())
            qFatal("no FILE given and agent_markdown_corpus.py not found beside the checkout");
        const QString out = folder.filePath("corpus.md");
        QProcess python;
        python.start("python3", {script, out});
        if (!python.waitForFinished(120000) || python.exitCode() != 0)
            qFatal("the corpus script failed: %s", python.readAllStandardError().constData());
        files.append(out);
    }
    for (const QString &file : files)
        throughput(load(file));
    oneLargeText(load(files.first()));
    pathological();
    pathologicalCold(app.applicationFilePath(), false);
    pathologicalCold(app.applicationFilePath(), true);
    layoutAndPaint();
    rowBuilt(load(files.first()));
    std::printf("(checksum %lld)\n", static_cast<long long>(sink));
    return 0;
}
