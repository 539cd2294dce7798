// Measures how a 16 MiB conversation "state" packet travels through the relay: how long the
// parse takes and how fast it is, and the longest stretch the GUI thread was kept busy while
// the packet arrived (watched by a 1 ms timer on that thread). Goals: GUI never blocked for
// more than 16 ms; parsing at 100 MB/s or more.

#include "model/Json.h"
#include "relay/Relay.h"
#include "support/FakeService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr qint64 limit = 16 * 1024 * 1024;

// CPU time the calling thread has used, in ms. Between two watchdog ticks it tells a GUI thread
// that was busy (CPU time close to the gap) from one the machine did not schedule (CPU time
// near zero).
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A conversation state shaped like the real ones: many turns of agent and tool items with
// Chinese and ASCII text, just under the channel's message limit.
QByteArray statePacket()
{
    QJsonArray turns;
    QByteArray encoded;
    const QString paragraph =
        QStringLiteral("代理正在分析仓库结构并修改文件 src/relay/Relay.cpp，"
                       "the build passed with zero warnings; next step runs the tests. ");
    int turn = 0;
    for (;;) {
        QJsonArray items;
        for (int i = 0; i < 12; ++i) {
            items.append(QJsonObject{
                {QStringLiteral("id"), QStringLiteral("item-%1-%2").arg(turn).arg(i)},
                {QStringLiteral("type"),
                 i % 3 == 0 ? QStringLiteral("commandExecution") : QStringLiteral("agentMessage")},
                {QStringLiteral("text"), paragraph.repeated(1 + i % 5)},
                {QStringLiteral("status"), QStringLiteral("completed")},
                {QStringLiteral("durationMs"), 1200 + i},
                {QStringLiteral("exitCode"), 0},
            });
        }
        turns.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("turn-%1").arg(turn)},
                                 {QStringLiteral("items"), items},
                                 {QStringLiteral("status"), QStringLiteral("completed")}});
        ++turn;
        if (turn % 50 == 0) {
            const QJsonObject packet{
                {QStringLiteral("type"), QStringLiteral("state")},
                {QStringLiteral("deviceId"), QStringLiteral("device-1")},
                {QStringLiteral("threadId"), QStringLiteral("thread-1")},
                {QStringLiteral("state"),
                 QJsonObject{{QStringLiteral("turns"), turns},
                             {QStringLiteral("_sync"), QJsonObject{{QStringLiteral("revision"), 42}}}}},
            };
            const QByteArray next = QJsonDocument(packet).toJson(QJsonDocument::Compact);
            if (next.size() > limit - 200 * 1024)
                return encoded.isEmpty() ? next : encoded;
            encoded = next;
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray packet = statePacket();
    const double megabytes = double(packet.size()) / 1e6;

    // The service runs on its own thread so its sending does not count against our GUI thread.
    QThread serviceThread;
    serviceThread.start();
    FakeService *service = nullptr;
    {
        QObject anchor;
        anchor.moveToThread(&serviceThread);
        QMetaObject::invokeMethod(
            &anchor,
            [&service] {
                service = new FakeService;
                service->listen();
            },
            Qt::BlockingQueuedConnection);
    }

    Relay relay(service->origin(), true);
    int received = 0;
    qint64 receivedSize = 0;
    relay.onEvent = [&](const QJsonObject &event) {
        ++received;
        receivedSize +=
            json::object(event, QStringLiteral("state")).value(QStringLiteral("turns")).toArray().size();
    };
    relay.onDisconnect = [] { std::fprintf(stderr, "the channel was lost\n"); };
    relay.connect();
    while (!relay.isConnected())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // Decoding alone, as the channel thread does it: the socket's UTF-8 decoding of the text
    // message, back to UTF-8 bytes, then the JSON parse.
    QList<double> parseMs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        const QString asText = QString::fromUtf8(packet);
        const QJsonDocument document = QJsonDocument::fromJson(asText.toUtf8());
        parseMs << double(clock.nsecsElapsed()) / 1e6;
        if (!document.isObject())
            return 1;
    }
    std::sort(parseMs.begin(), parseMs.end());

    // The noise floor: the same watch over an idle stretch, nothing arriving.
    double idleGap = 0;
    {
        QElapsedTimer tick;
        QTimer watchdog;
        watchdog.setTimerType(Qt::PreciseTimer);
        watchdog.setInterval(1);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            idleGap = std::max(idleGap, double(tick.nsecsElapsed()) / 1e6);
            tick.restart();
        });
        tick.start();
        watchdog.start();
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // End to end through the socket, with the GUI thread watched.
    QList<double> endToEnd;
    QList<double> worstGaps;
    QList<double> worstBusy;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer tick;
        double worstGap = 0;
        double busiest = 0;
        double cpuAtTick = threadCpuMs();
        QTimer watchdog;
        watchdog.setTimerType(Qt::PreciseTimer);
        watchdog.setInterval(1);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            const double cpu = threadCpuMs();
            worstGap = std::max(worstGap, double(tick.nsecsElapsed()) / 1e6);
            busiest = std::max(busiest, cpu - cpuAtTick);
            cpuAtTick = cpu;
            tick.restart();
        });
        const int before = received;
        tick.start();
        watchdog.start();
        QElapsedTimer clock;
        clock.start();
        QMetaObject::invokeMethod(service, [service, packet] { service->sendText(packet); });
        while (received == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        endToEnd << double(clock.nsecsElapsed()) / 1e6;
        // Keep watching a little longer: freeing the packet happens right after delivery.
        QElapsedTimer tail;
        tail.start();
        while (tail.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        watchdog.stop();
        worstGaps << worstGap;
        worstBusy << busiest;
    }
    std::sort(endToEnd.begin(), endToEnd.end());

    std::printf("packet: %.2f MB (%lld bytes, limit %lld)\n", megabytes, qint64(packet.size()), limit);
    std::printf(
        "decode (UTF-8 text, bytes, JSON parse): median %.1f ms, best %.1f ms -> %.0f MB/s (median)\n",
        parseMs[2], parseMs[0], megabytes / (parseMs[2] / 1000.0));
    std::printf("socket to onEvent: median %.1f ms, worst %.1f ms\n", endToEnd[2], endToEnd.back());
    std::printf("longest GUI-thread stretch without a 1 ms tick, per run:");
    for (double gap : worstGaps)
        std::printf(" %.1f", gap);
    std::printf(" ms (goal <= 16)\n");
    std::printf("most GUI-thread CPU time used between two ticks, per run:");
    for (double busy : worstBusy)
        std::printf(" %.1f", busy);
    std::printf(" ms\n");
    std::printf("same watch over 500 ms with nothing arriving (scheduler noise): %.1f ms\n", idleGap);
    std::printf("events delivered: %d\n", received);

    relay.disconnect();
    QMetaObject::invokeMethod(
        service, [service] { delete service; }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    return 0;
}
