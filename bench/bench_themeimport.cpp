// Importing a picture into the theme library: a 4032 × 3024 JPEG of about 3 MiB and an
// 8000 × 8000 PNG. Prints, over several runs, the time until both renditions and the index are
// written, the peak memory the import added (resident set, reset before each run) and the
// longest stretch the GUI thread was kept from its event loop meanwhile. Goals: GUI stretch
// ≤ 16 ms; for the JPEG, peak added memory ≤ the source file plus three times the 2560 px
// rendition's bitmap.

#include "appearance/ThemeLibrary.h"
#include "support/TaskProbe.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <malloc.h>

namespace {

constexpr int runs = 5;

qint64 residentKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QByteArray photo(QSize size, const char *format, int quality, int grain)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(1, QColor(230, 170, 90));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    // Grain, so the file has the size of a real photo.
    auto *random = QRandomGenerator::global();
    for (int y = 0; grain > 0 && y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random->bounded(2 * grain)) - grain;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + noise, 0, 255), std::clamp(qGreen(p) + noise, 0, 255),
                           std::clamp(qBlue(p) + noise, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

struct Figures
{
    QList<double> millis, peakMb, stretchMs;
};

void print(const char *name, QList<double> values, const char *unit)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-28s median %8.1f %s   worst %8.1f %s\n", name, values[values.size() / 2], unit,
                values.last(), unit);
}

Figures measure(const QString &file, const QString &folder)
{
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        ThemeLibrary library(folder + QStringLiteral("/run%1").arg(run));
        QCoreApplication::processEvents();
        resetPeak();
        const qint64 before = residentKb("VmRSS:");
        // The longest gap between ticks of a 1 ms timer is the longest the event loop was blocked.
        QElapsedTimer gap;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
        QElapsedTimer clock;
        clock.start();
        gap.start();
        ticker.start();
        auto outcome = probe(library.importPhoto(file));
        while (!outcome->done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 elapsed = clock.elapsed();
        ticker.stop();
        if (!outcome->value)
            qFatal("import failed: %s", qPrintable(outcome->error));
        figures.millis.append(double(elapsed));
        figures.peakMb.append(double(residentKb("VmHWM:") - before) / 1024.0);
        figures.stretchMs.append(double(longest));
    }
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    // Large buffers always come from (and go back to) the system, so the peak resident set of
    // one run is not hidden by memory an earlier run left in the allocator.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QApplication app(argc, argv);
    QTemporaryDir root;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QByteArray jpeg = photo(QSize(4032, 3024), "jpeg", 85, 20);
    const QByteArray png = photo(QSize(8000, 8000), "png", 0, 0);
    const QString jpegFile = root.path() + QStringLiteral("/photo.jpg");
    const QString pngFile = root.path() + QStringLiteral("/poster.png");
    for (const auto &[path, bytes] : {std::pair{jpegFile, jpeg}, std::pair{pngFile, png}}) {
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    }
    const double renditionMb = 2560.0 * 1920 * 4 / (1024 * 1024);

    std::printf("theme import, %d runs each\n", runs);
    std::printf("4032 x 3024 JPEG, %.1f MiB\n", jpeg.size() / 1048576.0);
    Figures figures = measure(jpegFile, root.path() + QStringLiteral("/jpeg"));
    print("both renditions written", figures.millis, "ms");
    print("peak added memory", figures.peakMb, "MB");
    print("longest GUI stretch", figures.stretchMs, "ms");
    std::printf("  goal: GUI stretch <= 16 ms; peak <= %.1f MB (source + 3 x %.1f MB rendition)\n",
                jpeg.size() / 1048576.0 + 3 * renditionMb, renditionMb);

    std::printf("8000 x 8000 PNG, %.1f MiB\n", png.size() / 1048576.0);
    if (png.size() > 20 * 1024 * 1024)
        std::printf("  (above the 20 MiB import limit: the import refuses it)\n");
    figures = measure(pngFile, root.path() + QStringLiteral("/png"));
    print("both renditions written", figures.millis, "ms");
    print("peak added memory", figures.peakMb, "MB");
    print("longest GUI stretch", figures.stretchMs, "ms");
    std::printf("  goal: GUI stretch <= 16 ms; memory printed only\n");
    return 0;
}
