// Activity view cost: the store ranks every catalogue row of every device on each read. With
// D devices of 200 threads each (the largest page), a few cached snapshots asking questions,
// prints the median and worst time of one activityRows() read for each D.

#include "relay/Relay.h"
#include "store/Store.h"
#include "support/StoreHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int threadsPerDevice = 200;
constexpr int reads = 50;

QJsonObject questionState()
{
    const QJsonObject question{{"id", "q"}, {"title", "继续吗？"}};
    const QJsonObject item{
        {"type", "agentMessage"}, {"text", "需要确认"}, {"questions", QJsonArray{question}}};
    return QJsonObject{{"status", "idle"},
                       {"turns", QJsonArray{QJsonObject{{"id", "1"}, {"items", QJsonArray{item}}}}}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("devices  rows  median_us  worst_us\n");
    for (int devices : {1, 5, 10, 20}) {
        StoreHarness harness;
        harness.account->devices.clear();
        harness.account->threads.clear();
        for (int d = 0; d < devices; ++d) {
            const QString id = QStringLiteral("d%1").arg(d);
            harness.account->devices.append(FakeAccount::device(id, id));
            harness.account->threads.insert(id, FakeAccount::numberedThreads(threadsPerDevice));
        }
        Store *store = harness.makeStore();
        for (int d = 0; d < devices; ++d)
            StoreHarness::unlockLocally(store, QStringLiteral("d%1").arg(d));
        QStringList allowed;
        for (int d = 0; d < devices; ++d)
            allowed << QStringLiteral("d%1").arg(d);
        if (!harness.signIn(store, allowed))
            qFatal("sign-in failed");
        // The selected device's first list is under way; a refresh meanwhile would be refused.
        if (!QTest::qWaitFor([&] { return !store->catalogs().isEmpty() && !store->loading(); }, 10000))
            qFatal("the first list did not arrive");
        store->setActivity(true);
        store->refresh();
        const qsizetype expected = qsizetype(devices) * threadsPerDevice;
        if (!QTest::qWaitFor([&] { return store->activityRows().size() == expected && !store->loading(); },
                             60000))
            qFatal("the catalogues did not fill");
        for (int q = 0; q < 12; ++q)
            store->rememberSnapshot(QStringLiteral("d0|t%1").arg(q * 7), Snapshot(questionState()));

        QList<qint64> times;
        for (int i = 0; i < reads; ++i) {
            QElapsedTimer clock;
            clock.start();
            const QList<ActivityRow> rows = store->activityRows();
            times.append(clock.nsecsElapsed() / 1000);
            if (rows.size() != expected)
                qFatal("unexpected row count");
        }
        std::sort(times.begin(), times.end());
        std::printf("%7d  %4lld  %9lld  %8lld\n", devices, static_cast<long long>(expected),
                    static_cast<long long>(times.at(times.size() / 2)), static_cast<long long>(times.last()));
        std::fflush(stdout);
    }
    return 0;
}
