// Time from process start to the first painted window, the client beside a bare Qt Widgets
// window (bench/bare_window.cpp) built the same way, on a real X server:
//
//   bench/first-paint.sh [rounds]          (starts Xvfb and a private session bus)
//   DISPLAY=:N build/bench/bench_startup [path/to/orvane] [path/to/bare_window] [rounds]
//
// Each round starts the bare window, the bare window with text (--text), then the client twice, each with
// ORVANE_EXIT_AFTER_FIRST_PAINT set and in a fresh home folder: once as a first start (nothing
// saved: the consent form shows) and once as a returning one (the consent choice saved: the login
// page shows). It takes the time from QProcess::start to the program's "first-paint" line, which
// also carries its peak memory (VmHWM). Prints the median and worst of each, the ratio of each
// client median to the bare window's, and the median peak memory. Goal: each client median
// within 1.3 times the bare window's.

#include "relay/Diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
struct Run
{
    double milliseconds = -1;
    double peakMiB = -1;
};

enum class Start { First, Returning };

// A returning user's settings: the diagnostics choice made (declined), as the consent form saves it.
void saveConsent(const QTemporaryDir &home)
{
    QSettings settings(home.filePath(QStringLiteral("config/orvane/orvane.conf")), QSettings::IniFormat);
    settings.beginGroup(Diagnostics::consentKey);
    settings.setValue(QStringLiteral("policyVersion"), Diagnostics::policyVersion);
    settings.setValue(QStringLiteral("enabled"), false);
    settings.endGroup();
    settings.sync();
}

Run startOnce(const QString &program, Start start = Start::First, const QStringList &arguments = {})
{
    QTemporaryDir home;
    if (start == Start::Returning)
        saveConsent(home);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVANE_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Run run;
    QByteArray output;
    while (process.waitForReadyRead(30000)) {
        output += process.readAllStandardOutput();
        const qsizetype at = output.indexOf("first-paint");
        if (at >= 0 && output.indexOf('\n', at) > at) {
            run.milliseconds = clock.nsecsElapsed() / 1e6;
            const QList<QByteArray> words = output.mid(at).split('\n').first().simplified().split(' ');
            if (words.size() >= 2)
                run.peakMiB = words.at(1).toDouble() / 1024.0;
            break;
        }
    }
    process.waitForFinished(30000);
    if (run.milliseconds < 0)
        std::fprintf(stderr, "%s: no first paint reported\n%s\n", qPrintable(program),
                     process.readAllStandardError().constData());
    return run;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

void print(const char *name, const QList<Run> &runs)
{
    QList<double> times, peaks;
    for (const Run &run : runs) {
        times << run.milliseconds;
        peaks << run.peakMiB;
    }
    std::printf("%-12s median %7.1f ms   worst %7.1f ms   best %7.1f ms   peak memory median %6.1f MiB\n",
                name, median(times), *std::max_element(times.begin(), times.end()),
                *std::min_element(times.begin(), times.end()), median(peaks));
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QDir here(QCoreApplication::applicationDirPath());
    const QString client =
        arguments.size() > 1 ? arguments.at(1) : here.filePath(QStringLiteral("../src/orvane"));
    const QString bare =
        arguments.size() > 2 ? arguments.at(2) : here.filePath(QStringLiteral("bare_window"));
    const int rounds = arguments.size() > 3 ? qMax(1, arguments.at(3).toInt()) : 5;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "DISPLAY is not set: run under an X server (bench/first-paint.sh starts Xvfb)\n");
        return 2;
    }
    for (const QString &program : {client, bare}) {
        if (!QFileInfo(program).isExecutable()) {
            std::fprintf(stderr, "no program at %s\n", qPrintable(program));
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        std::fprintf(stderr,
                     "warning: no session bus; a desktop always has one (bench/first-paint.sh starts one)\n");

    // One start of each first, not counted: the libraries come into the page cache.
    const QStringList withText{QStringLiteral("--text")};
    startOnce(bare);
    startOnce(bare, Start::First, withText);
    startOnce(client);
    QList<Run> bareRuns, textRuns, firstRuns, returningRuns;
    for (int round = 0; round < rounds; ++round) {
        const Run b = startOnce(bare);
        const Run t = startOnce(bare, Start::First, withText);
        const Run f = startOnce(client, Start::First);
        const Run r = startOnce(client, Start::Returning);
        if (b.milliseconds < 0 || t.milliseconds < 0 || f.milliseconds < 0 || r.milliseconds < 0)
            return 1;
        bareRuns << b;
        textRuns << t;
        firstRuns << f;
        returningRuns << r;
    }
    std::printf("start to first paint, %d alternating rounds (after one uncounted start of each)\n", rounds);
    print("bare window", bareRuns);
    print("bare + text", textRuns);
    print("first start", firstRuns);
    print("returning", returningRuns);
    const auto times = [](const QList<Run> &runs) {
        QList<double> out;
        for (const Run &run : runs)
            out << run.milliseconds;
        return out;
    };
    const double anchor = median(times(bareRuns));
    std::printf("ratio of medians: first start %.2f, returning %.2f (goal <= 1.3)\n",
                median(times(firstRuns)) / anchor, median(times(returningRuns)) / anchor);
    // What Qt alone takes to show Chinese text in two weights, beside the bare window: the part
    // of the ratio that any first screen in Chinese pays.
    const double text = median(times(textRuns));
    std::printf(
        "bare + text against the bare window %.2f; first start %.2f, returning %.2f against bare + text\n",
        text / anchor, median(times(firstRuns)) / text, median(times(returningRuns)) / text);
    return 0;
}
