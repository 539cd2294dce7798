// The downloads list with a client title from the service of 10 MB (the list is accepted up to
// 20 MiB): GUI time to build one row, lay it out at the sheet's width and paint it, median and
// worst of several runs; goal ≤ 16 ms. The same for a row with a title of ordinary length,
// measured alternately in the same run, as the reference; the ratio is printed beside.

#include "BenchFigures.h"
#include "extras/ClientDownload.h"
#include "extras/views/DownloadRow.h"
#include "extras/views/DownloadsView.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QUrl>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int runs = 15;
// The row's width inside the sheet: the sheet less its margins.
constexpr int rowWidth = DownloadsView::sheetWidth - 2 * 26;

ClientDownload entry(const QString &title)
{
    ClientDownload item;
    item.id = QStringLiteral("/updates/orvaneai/macos/Orvane-Connect-2.4.1.dmg");
    item.path = item.id;
    item.title = title;
    item.detail = QStringLiteral("适用于 macOS 13 及以上，Apple 芯片与 Intel 通用。");
    return item;
}

// Builds, lays out and paints one row; the milliseconds it took.
double rowCost(const ClientDownload &item)
{
    const QUrl origin(QStringLiteral("https://orvane.plevo.top"));
    QElapsedTimer timer;
    timer.start();
    DownloadRow row(item, origin);
    const int height = row.hasHeightForWidth() ? row.heightForWidth(rowWidth) : row.sizeHint().height();
    row.resize(rowWidth, qMax(height, row.minimumSizeHint().height()));
    QPixmap canvas(row.size());
    row.render(&canvas);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Theme::apply(app, Theme::Scheme::Light);

    // About 10 MB of UTF-8: Chinese and ASCII words with blanks, as a generated title might be.
    const QString unit = QStringLiteral("岚驿连接器 Orvane Connect 超长标题 ");
    QString huge;
    while (huge.toUtf8().size() < 10 * 1000 * 1000 && huge.size() < 10'000'000)
        huge += unit.repeated(4096);
    const ClientDownload big = entry(huge);
    const ClientDownload reference = entry(QStringLiteral("岚驿连接器 · macOS"));

    rowCost(reference); // fonts and styles loaded once, outside the figures
    QList<double> bigRuns;
    QList<double> referenceRuns;
    for (int i = 0; i < runs; ++i) {
        referenceRuns.append(rowCost(reference));
        bigRuns.append(rowCost(big));
    }
    const Figures bigFigures = summarise(bigRuns);
    const Figures referenceFigures = summarise(referenceRuns);
    std::printf("downloads list, one row built, laid out and painted at %d px (%d runs each)\n", rowWidth,
                runs);
    std::printf("  %-30s median %7.2f ms   worst %7.2f ms\n", "ordinary title (reference)",
                referenceFigures.median, referenceFigures.worst);
    std::printf("  %-30s median %7.2f ms   worst %7.2f ms   (goal <= 16 ms)\n",
                qPrintable(QStringLiteral("title of %1 MB").arg(huge.toUtf8().size() / 1e6, 0, 'f', 1)),
                bigFigures.median, bigFigures.worst);
    std::printf("  ratio to the reference: median %.2fx, worst %.2fx\n",
                bigFigures.median / referenceFigures.median, bigFigures.worst / referenceFigures.worst);
    return 0;
}
