// Opening references in the preview sheet: an 8 MB log, an 8 MB markdown file, an 8 MB C++ file,
// an 8 MB JSON file on one line and a 50-page PDF. For each, over several runs, the longest
// stretch the GUI thread is busy while the sheet opens (a 1 ms heartbeat timer measures the gaps
// between its ticks) and the time until the content is visible; beside each longest stretch, the
// CPU time the GUI thread spent in it (on a busy machine the rest is time it waited for a core).
// The log is compared with a bare QPlainTextEdit given the same text at once. The markdown file is
// then scrolled: its scroll bar jumps to the middle and to the end, each painted at once, under
// the same heartbeat. Arguments name the cases to run (md, cpp, json, log, pdf; all by default);
// "--runs N" sets the number of runs. Once a text file has filled, the sheet is resized twice (wider
// and taller, then back) under the heartbeat, each resize painted at once: the first resize after
// a large text and the one after it. "first" runs only the first open of the markdown file in a
// process: each round starts two fresh processes of this program, one opening the sheet and one a
// bare QPlainTextEdit given the same file (the anchor), and prints both with their ratio.
//
// Goals: longest stretch ≤ 50 ms, a resize included; first content ≤ 500 ms for the text kinds,
// ≤ 300 ms for the PDF.

#include "conversation/preview/views/FilePreview.h"
#include "conversation/preview/views/PdfPreview.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "support/PreviewFixtures.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

int runs = 7;

struct Figures
{
    double longestMs = 0;
    // The CPU time the GUI thread itself spent in that longest stretch: the rest of it the thread
    // waited for a core (a busy machine), not for its own work.
    double longestCpuMs = 0;
    double firstContentMs = 0;
};

qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Runs the event loop until `until` holds or `limitMs` passed. Unlike QTest's waits it never sleeps
// between rounds, which the heartbeat would count as a stretch of the GUI thread.
bool spin(const std::function<bool()> &until, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!until() && waited.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return until();
}

// Runs `open` under a 1 ms heartbeat until `done` holds; the longest gap between ticks (or
// between the start and the first tick) is the longest GUI-thread stretch.
// The anchor: a bare QPlainTextEdit given the whole file, shown and painted once.
std::unique_ptr<QPlainTextEdit> showBareEdit(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    auto bare = std::make_unique<QPlainTextEdit>();
    bare->setReadOnly(true);
    bare->resize(860, 620);
    bare->setPlainText(QString::fromUtf8(file.readAll()));
    bare->show();
    bare->repaint();
    return bare;
}

Figures measure(const std::function<void(QElapsedTimer &, double &)> &open, const std::function<bool()> &done)
{
    Figures figures;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 lastCpu = 0;
    const auto tick = [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds();
        if ((now - last) / 1e6 > figures.longestMs) {
            figures.longestMs = (now - last) / 1e6;
            figures.longestCpuMs = (cpu - lastCpu) / 1e6;
        }
        last = now;
        lastCpu = cpu;
    };
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, tick);
    clock.start();
    heartbeat.start();
    last = clock.nsecsElapsed();
    lastCpu = threadCpuNanoseconds();
    open(clock, figures.firstContentMs);
    tick();
    if (!spin(done, 30000))
        std::fputs("timed out\n", stderr);
    QElapsedTimer after; // the last tick after the work
    after.start();
    spin([&after] { return after.elapsed() >= 20; }, 1000);
    return figures;
}

void print(const char *name, QList<double> values)
{
    if (values.isEmpty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("  %-40s median %8.1f ms   worst %8.1f ms\n", name, values.at(values.size() / 2),
                values.last());
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// One open in a process that has opened no sheet before, its own window on screen: the sheet
// given `path` (or, for "bare", a bare QPlainTextEdit given the same file at once). Prints the
// figures on one line.
int openOnceInFreshProcess(const QString &kind, const QString &path)
{
    // The application's window is on screen before any sheet opens: a window with a line of
    // Chinese text drawn, so the fonts of the first screen are loaded, as in the client.
    QWidget window;
    auto *line = new QLabel(QStringLiteral("岚驿 AI，让智能体在你的电脑上随时待命"), &window);
    line->move(20, 20);
    window.resize(600, 400);
    window.show();
    window.repaint();
    QCoreApplication::processEvents();

    std::unique_ptr<ReferencePreview> preview;
    std::unique_ptr<QPlainTextEdit> bare;
    bool shown = false;
    const Figures f = measure(
        [&](QElapsedTimer &clock, double &firstMs) {
            if (kind == QLatin1String("bare")) {
                bare = showBareEdit(path);
                firstMs = clock.nsecsElapsed() / 1e6;
                shown = true;
                return;
            }
            preview = std::make_unique<ReferencePreview>(nullptr, QUrl::fromLocalFile(path));
            QObject::connect(preview.get(), &ReferencePreview::contentShown, [&, p = preview.get()] {
                p->repaint();
                firstMs = clock.nsecsElapsed() / 1e6;
                shown = true;
            });
            preview->show();
        },
        [&] { return shown; });
    std::printf("figures %.3f %.3f %.3f\n", f.longestMs, f.longestCpuMs, f.firstContentMs);
    return 0;
}

// The first open of the 8 MB markdown file in a process, each round in two fresh processes of
// this program: the sheet, and the bare QPlainTextEdit given the same file as the anchor.
int firstOpens(const QString &program, const QString &markdown, int rounds)
{
    QList<double> sheetLongest, sheetCpu, sheetFirst, bareLongest, bareFirst;
    for (int round = 0; round < rounds; ++round) {
        for (const char *kind : {"bare", "sheet"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(program, {QStringLiteral("--fresh-child"), QLatin1String(kind), markdown});
            child.waitForFinished(120000);
            const QByteArray out = child.readAllStandardOutput();
            const qsizetype at = out.indexOf("figures ");
            if (at < 0) {
                std::fprintf(stderr, "no figures from the %s process\n", kind);
                return 1;
            }
            const QList<QByteArray> words = out.mid(at).split('\n').first().split(' ');
            if (qstrcmp(kind, "bare") == 0) {
                bareLongest << words.value(1).toDouble();
                bareFirst << words.value(3).toDouble();
            } else {
                sheetLongest << words.value(1).toDouble();
                sheetCpu << words.value(2).toDouble();
                sheetFirst << words.value(3).toDouble();
            }
        }
    }
    std::printf("First open of the 8 MB markdown file in a fresh process, %d alternating rounds\n", rounds);
    print("markdown: longest GUI stretch", sheetLongest);
    print("markdown: its own CPU in that stretch", sheetCpu);
    print("markdown: first content", sheetFirst);
    print("bare QPlainTextEdit: longest", bareLongest);
    print("bare QPlainTextEdit: first content", bareFirst);
    std::printf("  markdown longest stretch / bare widget: %.2f   [goal: stretch <= 50 ms, first content <= "
                "500 ms]\n",
                median(sheetLongest) / median(bareLongest));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Theme::apply(app, Theme::Scheme::Light);
    PreviewFixtures::usePdfPlugin(); // the PDF plugin is loaded by the first PDF, inside the measured open
    QStringList cases = app.arguments().mid(1);
    if (cases.size() == 3 && cases.first() == QLatin1String("--fresh-child"))
        return openOnceInFreshProcess(cases.at(1), cases.at(2));
    if (const qsizetype at = cases.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < cases.size()) {
        runs = qMax(1, cases.at(at + 1).toInt());
        cases.remove(at, 2);
    }
    const auto wanted = [&cases](const char *name) {
        return cases.isEmpty() || cases.contains(QLatin1String(name));
    };
    QTemporaryDir folder;
    const QByteArray logBytes = PreviewFixtures::log(8 * 1024 * 1024);
    const QString log = PreviewFixtures::write(folder.path(), "build.log", logBytes);
    const QString pdf = PreviewFixtures::pdf(folder.path(), "manual.pdf", 50);

    const QString markdown =
        PreviewFixtures::write(folder.path(), "design.md", PreviewFixtures::markdown(8 * 1024 * 1024));
    if (cases.contains(QLatin1String("first"))) {
        // Only the first opens: they are slow to run, so they are asked for by name.
        return firstOpens(app.applicationFilePath(), markdown, runs);
    }
    const QString source =
        PreviewFixtures::write(folder.path(), "pending.cpp", PreviewFixtures::cppSource(8 * 1024 * 1024));
    // A minified reply: one line of 8 MB.
    const QString json =
        PreviewFixtures::write(folder.path(), "reply.json", PreviewFixtures::oneLineJson(8 * 1024 * 1024));

    // Opens `path` in a sheet; the content is first shown at contentShown, and done once `done`.
    const auto openText = [](const QString &path, const std::function<bool(ReferencePreview &)> &done,
                             QList<double> &longest, QList<double> &cpu, QList<double> &first,
                             const std::function<void(ReferencePreview &)> &after = {}) {
        std::unique_ptr<ReferencePreview> preview;
        bool shown = false;
        const Figures f = measure(
            [&](QElapsedTimer &clock, double &firstMs) {
                preview = std::make_unique<ReferencePreview>(nullptr, QUrl::fromLocalFile(path));
                QObject::connect(preview.get(), &ReferencePreview::contentShown, [&, p = preview.get()] {
                    p->repaint();
                    firstMs = clock.nsecsElapsed() / 1e6;
                    shown = true;
                });
                preview->show();
            },
            [&] { return shown && done(*preview); });
        longest << f.longestMs;
        cpu << f.longestCpuMs;
        first << f.firstContentMs;
        if (after)
            after(*preview);
    };
    // Jumps of the markdown view's scroll bar, each painted at once.
    const auto scrollJumps = [](QList<double> &longest) {
        return [&longest](ReferencePreview &preview) {
            auto *scroll = qobject_cast<QScrollArea *>(preview.markdownView());
            if (!scroll)
                return;
            QScrollBar *bar = scroll->verticalScrollBar();
            int step = 0;
            const Figures f = measure(
                [&](QElapsedTimer &, double &) {
                    bar->setValue(bar->maximum() / 2);
                    preview.repaint();
                },
                [&] {
                    // The end moves while blocks near it are laid out: jump again until it holds.
                    if (step < 3) {
                        ++step;
                        bar->setValue(bar->maximum());
                        preview.repaint();
                        return false;
                    }
                    return true;
                });
            longest << f.longestMs;
        };
    };

    // Two resizes of the filled sheet, each painted at once.
    const auto resizes = [](QList<double> &first, QList<double> &second) {
        return [&first, &second](ReferencePreview &preview) {
            const QSize size = preview.size();
            for (QList<double> *figures : {&first, &second}) {
                const QSize target = figures == &first ? size + QSize(140, 80) : size;
                const Figures f = measure(
                    [&](QElapsedTimer &, double &) {
                        preview.resize(target);
                        preview.repaint();
                    },
                    [] { return true; });
                *figures << f.longestMs;
            }
        };
    };
    const auto filled = [](ReferencePreview &) { return true; };
    QList<double> logLongest, logFirst, bareLongest, bareFirst, pdfLongest, pdfFirst;
    QList<double> mdLongest, mdFirst, mdScroll, cppLongest, cppFirst, jsonLongest, jsonFirst;
    QList<double> logCpu, mdCpu, cppCpu, jsonCpu;
    QList<double> cppResize, cppResizeAgain, logResize, logResizeAgain, jsonResize, jsonResizeAgain;
    for (int run = 0; run < runs; ++run) {
        if (wanted("md"))
            openText(
                markdown, [](ReferencePreview &) { return true; }, mdLongest, mdCpu, mdFirst,
                scrollJumps(mdScroll));
        if (wanted("cpp"))
            openText(source, filled, cppLongest, cppCpu, cppFirst, resizes(cppResize, cppResizeAgain));
        if (wanted("json"))
            openText(json, filled, jsonLongest, jsonCpu, jsonFirst, resizes(jsonResize, jsonResizeAgain));
        if (wanted("log")) {
            openText(log, filled, logLongest, logCpu, logFirst, resizes(logResize, logResizeAgain));
            std::unique_ptr<QPlainTextEdit> bare;
            const Figures f = measure(
                [&](QElapsedTimer &clock, double &first) {
                    bare = showBareEdit(log);
                    first = clock.nsecsElapsed() / 1e6;
                },
                [] { return true; });
            bareLongest << f.longestMs;
            bareFirst << f.firstContentMs;
        }
        if (wanted("pdf")) {
            // The document may be ready within the constructor already, so readiness is polled.
            std::unique_ptr<ReferencePreview> preview;
            QElapsedTimer *clockSeen = nullptr;
            double *firstSeen = nullptr;
            const Figures f = measure(
                [&](QElapsedTimer &clock, double &first) {
                    clockSeen = &clock;
                    firstSeen = &first;
                    preview = std::make_unique<ReferencePreview>(nullptr, QUrl::fromLocalFile(pdf));
                    preview->show();
                },
                [&] {
                    const bool ready = preview->filePreview() && preview->filePreview()->pdf()->isReady();
                    if (ready && *firstSeen == 0) {
                        preview->repaint();
                        *firstSeen = clockSeen->nsecsElapsed() / 1e6;
                    }
                    return ready;
                });
            pdfLongest << f.longestMs;
            pdfFirst << f.firstContentMs;
        }
    }
    std::printf("Reference preview, %d runs (8 MB log of %lld lines, 8 MB markdown, C++ and one-line JSON "
                "files, 50-page PDF)\n",
                runs, qlonglong(logBytes.count('\n')));
    print("log: longest GUI stretch", logLongest);
    print("log: its own CPU in that stretch", logCpu);
    print("log: first content", logFirst);
    print("log: first resize, longest", logResize);
    print("log: second resize, longest", logResizeAgain);
    print("bare QPlainTextEdit: longest", bareLongest);
    print("bare QPlainTextEdit: first content", bareFirst);
    if (!logLongest.isEmpty()) {
        std::sort(logLongest.begin(), logLongest.end());
        std::sort(bareLongest.begin(), bareLongest.end());
        std::printf("  log longest stretch / bare widget: %.2f\n",
                    logLongest.at(runs / 2) / bareLongest.at(runs / 2));
    }
    print("markdown: longest GUI stretch", mdLongest);
    print("markdown: its own CPU in that stretch", mdCpu);
    print("markdown: first content", mdFirst);
    print("markdown: scroll-bar jumps, longest", mdScroll);
    print(".cpp: longest GUI stretch", cppLongest);
    print(".cpp: its own CPU in that stretch", cppCpu);
    print(".cpp: first content", cppFirst);
    print(".cpp: first resize, longest", cppResize);
    print(".cpp: second resize, longest", cppResizeAgain);
    print(".json (one line): longest GUI stretch", jsonLongest);
    print(".json (one line): its own CPU", jsonCpu);
    print(".json (one line): first content", jsonFirst);
    print(".json (one line): first resize, longest", jsonResize);
    print(".json (one line): second resize, longest", jsonResizeAgain);
    print("pdf: longest GUI stretch", pdfLongest);
    print("pdf: first content (document ready)", pdfFirst);
    return 0;
}
