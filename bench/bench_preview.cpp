// Opening references in the preview sheet: an 8 MB log and a 50-page PDF. For each, over
// several runs, the longest stretch the GUI thread is busy while the sheet opens (a 1 ms
// heartbeat timer measures the gaps between its ticks) and the time until the content is
// visible. The log is compared with a bare QPlainTextEdit given the same text at once.
// Goals: longest stretch ≤ 50 ms; first content ≤ 500 ms for the log, ≤ 300 ms for the PDF.

#include "conversation/preview/views/FilePreview.h"
#include "conversation/preview/views/PdfPreview.h"
#include "conversation/preview/views/ReferencePreview.h"
#include "support/PreviewFixtures.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPdfDocument>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int runs = 7;

struct Figures
{
    double longestMs = 0;
    double firstContentMs = 0;
};

// Runs `open` under a 1 ms heartbeat until `done` holds; the longest gap between ticks (or
// between the start and the first tick) is the longest GUI-thread stretch.
Figures measure(const std::function<void(QElapsedTimer &, double &)> &open, const std::function<bool()> &done)
{
    Figures figures;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(1);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        figures.longestMs = std::max(figures.longestMs, (now - last) / 1e6);
        last = now;
    });
    clock.start();
    heartbeat.start();
    last = clock.nsecsElapsed();
    open(clock, figures.firstContentMs);
    const qint64 afterOpen = clock.nsecsElapsed();
    figures.longestMs = std::max(figures.longestMs, (afterOpen - last) / 1e6);
    last = afterOpen;
    if (!QTest::qWaitFor(done, 30000))
        std::fputs("timed out\n", stderr);
    QTest::qWait(20); // the last tick after the work
    return figures;
}

void print(const char *name, QList<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-34s median %8.1f ms   worst %8.1f ms\n", name, values.at(values.size() / 2),
                values.last());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Theme::apply(app, Theme::Scheme::Light);
    QTemporaryDir folder;
    const QByteArray logBytes = PreviewFixtures::log(8 * 1024 * 1024);
    const QString log = PreviewFixtures::write(folder.path(), "build.log", logBytes);
    const QString pdf = PreviewFixtures::pdf(folder.path(), "manual.pdf", 50);

    QList<double> logLongest, logFirst, bareLongest, bareFirst, pdfLongest, pdfFirst;
    for (int run = 0; run < runs; ++run) {
        {
            std::unique_ptr<ReferencePreview> preview;
            bool shown = false;
            const Figures f = measure(
                [&](QElapsedTimer &clock, double &first) {
                    preview = std::make_unique<ReferencePreview>(nullptr, QUrl::fromLocalFile(log));
                    QObject::connect(preview.get(), &ReferencePreview::contentShown, [&, p = preview.get()] {
                        p->repaint();
                        first = clock.nsecsElapsed() / 1e6;
                        shown = true;
                    });
                    preview->show();
                },
                [&] { return shown && !preview->filling(); });
            logLongest << f.longestMs;
            logFirst << f.firstContentMs;
        }
        {
            std::unique_ptr<QPlainTextEdit> bare;
            const Figures f = measure(
                [&](QElapsedTimer &clock, double &first) {
                    QFile file(log);
                    file.open(QIODevice::ReadOnly);
                    bare = std::make_unique<QPlainTextEdit>();
                    bare->setReadOnly(true);
                    bare->resize(860, 620);
                    bare->setPlainText(QString::fromUtf8(file.readAll()));
                    bare->show();
                    bare->repaint();
                    first = clock.nsecsElapsed() / 1e6;
                },
                [] { return true; });
            bareLongest << f.longestMs;
            bareFirst << f.firstContentMs;
        }
        {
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
                    const bool ready =
                        preview->filePreview() &&
                        preview->filePreview()->pdf()->document()->status() == QPdfDocument::Status::Ready;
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
    std::printf("Reference preview, %d runs (8 MB log of %lld lines, 50-page PDF)\n", runs,
                qlonglong(logBytes.count('\n')));
    print("log: longest GUI stretch", logLongest);
    print("log: first content", logFirst);
    print("bare QPlainTextEdit: longest", bareLongest);
    print("bare QPlainTextEdit: first content", bareFirst);
    std::sort(logLongest.begin(), logLongest.end());
    std::sort(bareLongest.begin(), bareLongest.end());
    std::printf("  log longest stretch / bare widget: %.2f\n",
                logLongest.at(runs / 2) / bareLongest.at(runs / 2));
    print("pdf: longest GUI stretch", pdfLongest);
    print("pdf: first content (document ready)", pdfFirst);
    return 0;
}
