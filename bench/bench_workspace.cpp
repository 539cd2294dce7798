// Sidebar cost on the GUI thread. A signed-in workspace window (offscreen) receives a "threads"
// event of 200 rows for the selected computer, then 100 progress packets of one management job.
// For each, the time the GUI thread spends on it is measured from the packet's delivery until
// the window has repainted: every event the application handles in that span is timed, except
// those of the in-process test service's own sockets. Goals: under 16 ms for the list, under
// 2 ms per progress packet.

#include "relay/Relay.h"
#include "store/Store.h"
#include "support/FakeManagement.h"
#include "support/StoreHarness.h"
#include "ui/Theme.h"
#include "workspace/WorkspaceView.h"

#include <QAbstractSocket>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int listRows = 200;
constexpr int packets = 100;
constexpr int lists = 20;
constexpr int hugeRows = 5000;

// Times every top-level event the GUI thread handles while armed.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    QObject *excluded = nullptr; // events of this object and its descendants are not counted
    bool armed = false;
    qint64 spentNs = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!armed || m_depth > 0 || ignored(receiver))
            return QApplication::notify(receiver, event);
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        spentNs += timer.nsecsElapsed();
        --m_depth;
        return result;
    }

private:
    bool ignored(QObject *receiver) const
    {
        if (qobject_cast<QAbstractSocket *>(receiver) || qobject_cast<QTcpServer *>(receiver) ||
            qobject_cast<QWebSocket *>(receiver))
            return true;
        for (QObject *object = receiver; object; object = object->parent())
            if (object == excluded)
                return true;
        return false;
    }
    int m_depth = 0;
};

QJsonObject threadsEvent(int generation, int count = listRows)
{
    QJsonArray rows;
    for (int i = 0; i < count; ++i) {
        QJsonObject row{{"id", QStringLiteral("t%1").arg(i)},
                        {"title", QStringLiteral("会话 %1 · 第 %2 版的标题").arg(i).arg(generation)},
                        {"projectName", QStringLiteral("项目 %1").arg(i % 12)},
                        {"updated_at", 1'800'000'000 - i}};
        if (i % 17 == 0)
            row.insert("is_pinned", true);
        if (i % 23 == 0)
            row.insert("thread_section_id", QStringLiteral("s%1").arg(i % 3));
        if (i % 5 == 0)
            row.insert("hasUnreadTurn", true);
        rows.append(row);
    }
    return {{"type", "threads"}, {"deviceId", "d1"}, {"threads", rows}, {"hasMore", false}};
}

// Lets posted work (layout, repaint) run, then returns the GUI time spent since arming.
double settle(TimedApplication &app)
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    app.armed = false;
    return double(app.spentNs) / 1e6;
}

void report(const char *what, QList<double> times, double goal)
{
    std::sort(times.begin(), times.end());
    const double median = times.at(times.size() / 2);
    const double p95 = times.at(std::min<qsizetype>(times.size() - 1, qsizetype(times.size() * 0.95)));
    std::printf("%-26s n=%3lld  median %.3f ms  p95 %.3f ms  worst %.3f ms  (goal < %.0f ms)\n", what,
                static_cast<long long>(times.size()), median, p95, times.last(), goal);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    Theme::apply(app, Theme::Scheme::Light);
    StoreHarness harness;
    FakeManagement management(*harness.service, *harness.account);
    app.excluded = harness.service.get();
    harness.account->devices = {FakeAccount::device("d1", "工作站")};
    harness.account->threads["d1"] = FakeAccount::numberedThreads(15);
    Store *store = harness.makeStore();
    StoreHarness::unlockLocally(store, "d1");
    if (!harness.signIn(store, {"d1"}) || !QTest::qWaitFor([&] { return !store->loading(); }, 5000))
        qFatal("sign-in failed");

    WorkspaceView view(store);
    view.resize(1460, 900);
    if (qEnvironmentVariableIsEmpty("BENCH_NO_VIEW"))
        view.show();
    if (view.isVisible() && !QTest::qWaitForWindowExposed(&view))
        qFatal("the window did not show");
    QTest::qWait(100);

    // The list: each event carries 200 rows with new titles, so every visible row changes.
    QList<double> listTimes;
    for (int generation = 0; generation < lists; ++generation) {
        const QJsonObject event = threadsEvent(generation);
        app.spentNs = 0;
        app.armed = true;
        QElapsedTimer direct;
        direct.start();
        store->relay()->onEvent(event); // delivered here as the relay delivers it, not as an event
        app.spentNs += direct.nsecsElapsed();
        listTimes.append(settle(app));
        if (store->threads().size() != listRows)
            qFatal("the list was not applied");
    }

    // A far longer list than any page, as a figure without a goal.
    {
        const QJsonObject event = threadsEvent(lists, hugeRows);
        app.spentNs = 0;
        app.armed = true;
        QElapsedTimer direct;
        direct.start();
        store->relay()->onEvent(event);
        app.spentNs += direct.nsecsElapsed();
        std::printf("threads event (%d rows): %.3f ms\n", hugeRows, settle(app));
        store->relay()->onEvent(threadsEvent(lists + 1));
        settle(app);
    }

    // Progress packets of one running job on the first pinned thread, on screen at the top.
    management.held.insert("archive");
    QString id;
    QObject::connect(harness.service.get(), &FakeService::messageReceived, &app, [&](const QJsonObject &m) {
        if (m.value("action").toString() == "archive")
            id = m.value("id").toString();
    });
    store->runManagement("archive", store->threads().at(0), "d1");
    if (!QTest::qWaitFor([&] { return !id.isEmpty(); }, 5000))
        qFatal("the job did not start");
    QTest::qWait(50);
    QList<double> packetTimes;
    const QString key = QStringLiteral("d1|") + store->threads().at(0).id;
    for (int i = 0; i < packets; ++i) {
        const double estimate = double(QDateTime::currentMSecsSinceEpoch() + 60000 + i * 1000);
        harness.service->sendProgress(id, FakeManagement::phase("running", estimate));
        // The packet crosses the test service's socket and the relay's decoder thread first;
        // only the GUI thread's work on it is counted.
        app.spentNs = 0;
        app.armed = true;
        if (!QTest::qWaitFor(
                [&] { return store->jobs().value(key).value("estimateEndAt").toDouble() == estimate; }, 5000))
            qFatal("a progress packet did not arrive");
        packetTimes.append(settle(app));
    }
    management.release("archive");

    // The first list also pays for first-time glyph rendering and group creation.
    std::printf("first threads event (200 rows): %.3f ms\n", listTimes.first());
    report("threads event (200 rows)", listTimes.mid(1), 16);
    report("progress packet", packetTimes, 2);
    return 0;
}
