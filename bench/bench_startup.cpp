// Time from process start to the first painted window, on a real X server (Xvfb):
//
//   bench/first-paint.sh                       (starts Xvfb, builds nothing)
//   DISPLAY=:N build/bench/bench_startup [path/to/orvane] [runs]
//
// Each run starts the application with ORVANE_EXIT_AFTER_FIRST_PAINT set, in a fresh home
// folder (first start: the consent form shows), and takes the time from QProcess::start to the
// application's "first-paint" line. Goal: under 300 ms.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString program =
        arguments.size() > 1
            ? arguments.at(1)
            : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/orvane"));
    const int runs = arguments.size() > 2 ? qMax(1, arguments.at(2).toInt()) : 15;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "DISPLAY is not set: run under an X server (bench/first-paint.sh starts Xvfb)\n");
        return 2;
    }
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "no application at %s\n", qPrintable(program));
        return 2;
    }

    QList<double> times;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVANE_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        clock.start();
        process.start(program, {});
        double painted = -1;
        while (process.waitForReadyRead(5000)) {
            if (process.readAllStandardOutput().contains("first-paint")) {
                painted = clock.nsecsElapsed() / 1e6;
                break;
            }
        }
        process.waitForFinished(5000);
        if (painted < 0) {
            std::fprintf(stderr, "run %d: no first paint reported\n%s\n", run + 1,
                         process.readAllStandardError().constData());
            return 1;
        }
        times << painted;
    }
    std::sort(times.begin(), times.end());
    std::printf("first painted window after process start, %d runs: min %.1f ms, median %.1f ms, max %.1f ms "
                "(goal < 300 ms)\n",
                runs, times.first(), times.at(times.size() / 2), times.last());
    return 0;
}
