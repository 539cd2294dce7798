// Resident memory of the client, read from its own /proc/self/status: signed in to the test
// service and idle, then with a 2,000-turn thread opened and scrolled through from top to
// bottom. The client is built as the application builds it (OrvaneApp, the same start-up calls
// as main.cpp, the web engine behind its loader and never loaded); the test service runs in a
// child process (this program with --serve), so none of its memory is counted.
//
//   bash scripts/with-keyring.sh xvfb-run -a build/bench/bench_memory      (or QT_QPA_PLATFORM=offscreen)
//
// Goals: idle signed in <= 60 MB; the big thread open and scrolled through <= 120 MB. Also
// printed: peak memory, the live heap and the snapshot's own estimate of its cost, so what the
// transcript holds can be told from the rest.

#include "conversation/preview/views/ArticleViewFactory.h"
#include "conversation/preview/views/WebEngineLoader.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "model/Conversation.h"
#include "model/Snapshot.h"
#include "relay/Diagnostics.h"
#include "store/Store.h"
#include "support/Harnesses.h"
#include "support/LiveHeap.h"
#include "support/TaskProbe.h"
#include "support/TranscriptFixtures.h"
#include "ui/FocusRing.h"
#include "ui/Translations.h"
#include "workspace/MainWindow.h"
#include "workspace/OrvaneApp.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int turnCount = 2000;
const QString bigThread = QStringLiteral("big");

// A /proc/self/status figure (given in KiB) in megabytes of 10^6 bytes, as the goals are written.
double statusMegabytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toDouble() * 1024.0 / 1e6;
    return 0;
}

// The test service: the harness's account (PIN "1234" on d1) with a realistic thread of 2,000
// turns, sent whole when the client subscribes to it. Prints its origin and the account's name and
// password as one JSON line, then serves until killed.
int serve(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ThreadsHarness harness;
    QList<QJsonObject> turns;
    for (int i = 0; i < turnCount; ++i)
        turns << TranscriptFixtures::realisticTurn(i);
    TranscriptFixtures::install(harness.threads, QStringLiteral("d1"), bigThread, turns);
    harness.threads.stateOnSubscribe = false;
    FakeThreads *threads = &harness.threads;
    harness.service->onCommand(QStringLiteral("subscribe"), [threads](const QJsonObject &request) {
        const QString device = request.value(QStringLiteral("deviceId")).toString();
        const QString id = request.value(QStringLiteral("threadId")).toString();
        QTimer::singleShot(0, threads, [threads, device, id] { threads->pushState(device, id, 0); });
        return std::optional(FakeService::Reply::ok());
    });
    const QJsonObject hello{{QStringLiteral("origin"), harness.service->origin().toString()},
                            {QStringLiteral("name"), harness.account->name},
                            {QStringLiteral("password"), harness.account->password}};
    std::printf("%s\n", QJsonDocument(hello).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return app.exec();
}

// The resident megabytes of the mappings whose file name contains any of `names`
// (/proc/self/smaps), e.g. the font files or one library.
double mappedMegabytes(const QList<QByteArray> &names)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return 0;
    double kib = 0;
    bool counted = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.startsWith("Rss:")) {
            if (counted)
                kib += line.mid(4).trimmed().split(' ').first().toDouble();
        } else if (const QByteArray first = line.left(line.indexOf(' '));
                   first.contains('-') && !first.endsWith(':')) {
            // A mapping's own line: "start-end perms offset device inode path".
            counted = std::any_of(names.begin(), names.end(),
                                  [&line](const QByteArray &name) { return line.contains(name); });
        }
    }
    return kib * 1024.0 / 1e6;
}

bool webEngineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

bool waitFor(const std::function<bool()> &done, const char *what, int seconds = 60)
{
    if (QTest::qWaitFor(done, seconds * 1000))
        return true;
    std::fprintf(stderr, "gave up waiting: %s\n", what);
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv);

    // A home of its own: no settings, drafts or themes of a real user.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());

    QApplication app(argc, argv);
    translations::installChinese(&app);
    FocusRing::install(&app);
    // As the application does; the plugin is the one this build wrote, never loaded here.
    ArticleViewFactory::setEngine([] {
        return WebEngineLoader::engine(WebEngineLoader::candidates(
            QCoreApplication::applicationDirPath() + QStringLiteral("/../src"), {}));
    });

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!service.waitForReadyRead(120000)) {
        std::fprintf(stderr, "the test service did not start\n");
        return 1;
    }
    const QJsonObject hello = QJsonDocument::fromJson(service.readLine().trimmed()).object();
    const QUrl origin(hello.value(QStringLiteral("origin")).toString());
    const auto stopService = qScopeGuard([&service] {
        service.kill();
        service.waitForFinished(10000);
    });

    Diagnostics::shared().setEnabled(false); // the consent was given at an earlier start
    OrvaneApp orvane(nullptr, origin);
    orvane.window()->show();
    Store *store = orvane.store();
    store->login(hello.value(QStringLiteral("name")).toString(),
                 hello.value(QStringLiteral("password")).toString());
    if (!waitFor([store] { return store->connected() && !store->devices().isEmpty(); }, "signed in"))
        return 1;
    const auto unlocked = probe(store->unlock(QStringLiteral("d1"), QStringLiteral("1234")));
    if (!waitFor([store] { return store->isUnlocked(QStringLiteral("d1")) && !store->threads().isEmpty(); },
                 "d1 unlocked with its threads")) {
        std::fprintf(stderr, "%s\n", qPrintable(unlocked->error));
        return 1;
    }
    QTest::qWait(3000); // idle: the first lists drawn, nothing in flight
    const double idle = statusMegabytes("VmRSS:");
    const double idleAnon = statusMegabytes("RssAnon:");
    const double idleFile = statusMegabytes("RssFile:");
    const double idleFonts = mappedMegabytes({".ttc", ".ttf", ".otf"});
    const double idleCrypto = mappedMegabytes({"libcrypto"});
    const double idleHeap = double(liveHeap::bytes()) / 1048576.0;

    store->select(Conversation(FakeAccount::thread(bigThread, QStringLiteral("两千轮的会话"))),
                  QStringLiteral("d1"));
    if (!waitFor(
            [store] { return store->snapshot() && store->snapshot()->turnIndex->turns.size() == turnCount; },
            "the big thread", 120))
        return 1;
    auto *transcript = orvane.window()->findChild<TranscriptView *>();
    if (!transcript || !waitFor([transcript] { return transcript->isVisible(); }, "the transcript"))
        return 1;
    QScrollBar *bar = transcript->verticalScrollBar();
    QTest::qWait(500);
    bar->setValue(bar->minimum());
    for (int guard = 0; guard < 100000 && bar->value() < bar->maximum(); ++guard) {
        bar->setValue(bar->value() + bar->pageStep());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QTest::qWait(2000);
    const double open = statusMegabytes("VmRSS:");
    const double openHeap = double(liveHeap::bytes()) / 1048576.0;
    const double cost = double(store->snapshot()->memoryCost) / 1048576.0;

    std::printf("platform %s, test service %s (child process, not counted)\n",
                qPrintable(QGuiApplication::platformName()), qPrintable(origin.toString()));
    std::printf("%-52s %7.1f MB   goal: <= 60 MB\n", "RSS signed in, idle", idle);
    std::printf("%-52s %7.1f MB   goal: <= 120 MB\n", "RSS with the 2,000-turn thread scrolled through",
                open);
    std::printf("%-52s %7.1f MB anonymous, %.1f MB file pages (libraries, fonts)\n", "  of which, idle",
                idleAnon, idleFile);
    std::printf("%-52s %7.1f MB font files, %.1f MB libcrypto\n", "  resident in the mappings of", idleFonts,
                idleCrypto);
    std::printf("%-52s %7.1f MB\n", "peak RSS (VmHWM)", statusMegabytes("VmHWM:"));
    std::printf("%-52s %7.1f MiB idle, %.1f MiB with the thread (+%.1f MiB)\n", "live heap", idleHeap,
                openHeap, openHeap - idleHeap);
    std::printf("%-52s %7.1f MiB\n", "the thread's snapshot, its own estimate", cost);
    std::printf("%-52s %s\n", "web engine mapped", webEngineMapped() ? "yes" : "no");
    return 0;
}
