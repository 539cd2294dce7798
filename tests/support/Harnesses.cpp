/*
 * Both helpers script thread t1 of computer d1 before the store is made ready, then choose it and
 * run the event loop until snapshot and metadata are there, so a test starts from a loaded thread
 * or gets nullptr.
 */
#include "support/Harnesses.h"

#include "store/Store.h"
#include "support/TranscriptFixtures.h"

#include <QTest>

Store *ThreadsHarness::openThread(const QJsonObject &state)
{
    threads.fill(QStringLiteral("d1"), QStringLiteral("t1"), 2);
    // Keys given by the test replace those fill() may have set; the others stay.
    for (auto it = state.begin(); it != state.end(); ++it)
        threads.thread(QStringLiteral("d1"), QStringLiteral("t1")).state.insert(it.key(), it.value());
    Store *store = readyStore();
    if (!store)
        return nullptr;
    store->chooseThread(QStringLiteral("t1"));
    if (!QTest::qWaitFor([store] { return store->snapshot().has_value() && store->metadataReady(); }))
        return nullptr;
    return store;
}

Store *ThreadsHarness::openTurns(const QList<QJsonObject> &turns, const QJsonObject &state)
{
    TranscriptFixtures::install(threads, QStringLiteral("d1"), QStringLiteral("t1"), turns, state);
    Store *store = readyStore();
    if (!store)
        return nullptr;
    store->chooseThread(QStringLiteral("t1"));
    // A generous limit: a large thread under the sanitizers on a loaded machine takes long.
    const bool opened = QTest::qWaitFor(
        [store] {
            // A snapshot without items is not enough here: turns that yield none run into the time
            // limit and give nullptr.
            return store->snapshot().has_value() && !store->snapshot()->items.isEmpty() &&
                   store->metadataReady();
        },
        60000);
    return opened ? store : nullptr;
}
