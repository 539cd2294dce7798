// Measures what keeping a long conversation in step costs the GUI thread, through the real
// store, relay and socket: a thread of 2,000 turns (about 12,000 items, just under the 16 MiB
// message limit) arrives as one full "state", then single-turn "stateDelta" events follow.
// For each it reports the GUI thread's CPU time from the push until the new snapshot is
// published, and the longest stretch the GUI thread went without a 1 ms timer tick.
// Goals: under 4 ms of GUI-thread time per one-turn delta; no stretch over 16 ms while the
// full state arrives. Also printed: the worker's merge time for both (the latency).

#include "access/DraftRepository.h"
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/ConversationMerge.h"
#include "store/Store.h"
#include "support/FakeAccount.h"
#include "support/FakeService.h"
#include "support/FakeThreads.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int turnCount = 2000;
constexpr int itemsPerTurn = 6;

// Times every top-level event the GUI thread handles while armed, except the watch's own ticks:
// with the service on its own thread, that is the GUI thread's whole share of keeping a thread in
// step (decoded packets handed over by the channel thread, merged snapshots coming back from the
// worker), whichever objects receive them.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool armed = false;
    QSet<const QObject *> ignored;
    double busyMs = 0;
    double longestMs = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!armed || m_depth > 0 || QThread::currentThread() != thread() || ignored.contains(receiver))
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer clock;
        clock.start();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        --m_depth;
        busyMs += ms;
        longestMs = std::max(longestMs, ms);
        return handled;
    }

private:
    int m_depth = 0;
};

QJsonObject longTurn(int turn)
{
    const QString paragraph = QStringLiteral("代理正在分析仓库结构并修改文件 src/store/Store.cpp，"
                                             "the build passed with zero warnings; next the tests run. ");
    QJsonArray items;
    for (int i = 0; i < itemsPerTurn; ++i) {
        const QString type = i == 0  ? QStringLiteral("userMessage")
                             : i % 2 ? QStringLiteral("commandExecution")
                                     : QStringLiteral("agentMessage");
        items.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("i%1").arg(i)},
                                 {QStringLiteral("type"), type},
                                 {QStringLiteral("text"), paragraph.repeated(8 + (turn + i) % 4)},
                                 {QStringLiteral("status"), QStringLiteral("completed")}});
    }
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-%1").arg(turn)},
                       {QStringLiteral("items"), items}};
}

struct Watch
{
    QElapsedTimer tick;
    QTimer timer;
    double worst = 0;
    Watch()
    {
        static_cast<TimedApplication *>(qApp)->ignored.insert(&timer);
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            worst = std::max(worst, double(tick.nsecsElapsed()) / 1e6);
            tick.restart();
        });
        tick.start();
        timer.start();
    }
    ~Watch() { static_cast<TimedApplication *>(qApp)->ignored.remove(&timer); }
};

// Runs `call` on the service thread and waits for it (setting up only: the GUI thread is
// blocked meanwhile, so nothing measured uses it).
template <typename F> void onService(QObject *anchor, F &&call)
{
    QMetaObject::invokeMethod(anchor, std::forward<F>(call), Qt::BlockingQueuedConnection);
}

void waitFor(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

} // namespace

int main(int argc, char *argv[])
{
    TimedApplication app(argc, argv);
    QTemporaryDir drafts;

    // The service runs on its own thread so its work does not count against the GUI thread.
    QThread serviceThread;
    serviceThread.start();
    QObject anchor;
    anchor.moveToThread(&serviceThread);
    FakeService *service = nullptr;
    FakeAccount *account = nullptr;
    FakeThreads *threads = nullptr;
    onService(&anchor, [&] {
        service = new FakeService;
        service->listen();
        account = new FakeAccount(*service);
        account->devices = {FakeAccount::device(QStringLiteral("d1"), QStringLiteral("工作站"))};
        account->threads.insert(QStringLiteral("d1"),
                                {FakeAccount::thread(QStringLiteral("big"), QStringLiteral("长会话"))});
        account->pushDevicesOnConnect = false;
        threads = new FakeThreads(*service);
        threads->stateOnSubscribe = false;
        for (int t = 0; t < turnCount; ++t)
            threads->thread(QStringLiteral("d1"), QStringLiteral("big")).turns.append(longTurn(t));
    });

    auto *relay = new Relay(service->origin(), true, false);
    Store store(relay, std::make_unique<DraftRepository>(drafts.path()));
    store.installGrant(QStringLiteral("d1"), QByteArray(32, 'k'));
    store.login(account->name, account->password);
    waitFor([&] { return relay->isConnected(); });
    relay->allowDevice(QStringLiteral("d1"));
    onService(&anchor, [&] { account->pushDevices(); });
    waitFor([&] { return store.connected() && !store.loading(); });
    store.chooseThread(QStringLiteral("big"));
    app.armed = true;
    const auto threadCpuMs = [&app] { return app.busyMs; };

    QJsonObject fullEvent;
    onService(&anchor,
              [&] { fullEvent = threads->stateEvent(QStringLiteral("d1"), QStringLiteral("big"), 0); });
    const qsizetype packetBytes = QJsonDocument(fullEvent).toJson(QJsonDocument::Compact).size();

    // Worker-side cost of the same work, measured directly.
    QElapsedTimer clock;
    clock.start();
    const Snapshot built = ConversationMerge::apply(fullEvent, nullptr);
    const double buildMs = double(clock.nsecsElapsed()) / 1e6;

    // The full state, five times (a resubscribe sends it again).
    QList<double> fullGaps, fullCpu, fullWall;
    for (int run = 0; run < 5; ++run) {
        const QUuid before = store.snapshot() ? store.snapshot()->changeID : QUuid();
        Watch watch;
        const double cpu = threadCpuMs();
        clock.restart();
        QMetaObject::invokeMethod(
            &anchor, [threads] { threads->pushState(QStringLiteral("d1"), QStringLiteral("big"), 0); });
        waitFor([&] { return store.snapshot() && store.snapshot()->changeID != before; });
        fullCpu << threadCpuMs() - cpu;
        fullWall << double(clock.nsecsElapsed()) / 1e6;
        QElapsedTimer tail; // freeing the replaced snapshot comes right after
        tail.start();
        while (tail.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        fullGaps << watch.worst;
    }

    // One-turn deltas: a new turn, then a changed one, alternately.
    QList<double> deltaCpu, deltaWall, deltaGaps;
    for (int i = 0; i < 40; ++i) {
        const QUuid before = store.snapshot()->changeID;
        Watch watch;
        const double cpu = threadCpuMs();
        clock.restart();
        QMetaObject::invokeMethod(&anchor, [threads, i] {
            threads->upsert(QStringLiteral("d1"), QStringLiteral("big"),
                            i % 2 ? longTurn(turnCount - 1) : longTurn(turnCount + i));
        });
        waitFor([&] { return store.snapshot()->changeID != before; });
        deltaCpu << threadCpuMs() - cpu;
        deltaWall << double(clock.nsecsElapsed()) / 1e6;
        deltaGaps << watch.worst;
    }
    QJsonObject delta;
    onService(&anchor, [&] {
        threads->thread(QStringLiteral("d1"), QStringLiteral("big")).revision += 1;
        delta = threads->deltaEvent(QStringLiteral("d1"), QStringLiteral("big"), {longTurn(turnCount - 1)});
    });
    Snapshot base = *store.snapshot();
    delta.insert(
        QStringLiteral("baseRevision"),
        base.raw.value(QStringLiteral("_sync")).toObject().value(QStringLiteral("revision")).toString());
    clock.restart();
    const Snapshot merged = ConversationMerge::apply(delta, &base);
    const double mergeMs = double(clock.nsecsElapsed()) / 1e6;

    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const auto worst = [](const QList<double> &values) {
        return *std::max_element(values.begin(), values.end());
    };
    std::printf("thread: %d turns, %lld items, full state packet %.2f MB, estimated cost %.1f MB\n",
                turnCount, qint64(built.items.size()), double(packetBytes) / 1e6,
                double(built.memoryCost) / 1e6);
    std::printf("full state: GUI-thread time on its events median %.1f ms, worst %.1f ms; push to "
                "published median %.0f ms\n",
                median(fullCpu), worst(fullCpu), median(fullWall));
    std::printf("full state: longest GUI stretch without a 1 ms tick, per run:");
    for (double gap : fullGaps)
        std::printf(" %.1f", gap);
    std::printf(" ms (goal <= 16)\n");
    std::printf("one-turn delta: GUI-thread time on its events median %.2f ms, worst %.2f ms (goal < "
                "4); longest stretch %.1f ms\n",
                median(deltaCpu), worst(deltaCpu), worst(deltaGaps));
    std::printf("one-turn delta: push to published median %.1f ms, worst %.1f ms\n", median(deltaWall),
                worst(deltaWall));
    std::printf("longest single GUI-thread event: %.2f ms\n", app.longestMs);
    std::printf(
        "worker, measured directly: full snapshot build %.0f ms; one-turn delta merge %.2f ms (%lld items)\n",
        buildMs, mergeMs, qint64(merged.items.size()));

    relay->disconnect();
    onService(&anchor, [&] {
        delete threads;
        delete account;
        delete service;
    });
    serviceThread.quit();
    serviceThread.wait();
    return 0;
}
