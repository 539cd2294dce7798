#pragma once
// A store harness together with the scripted part of the fake service a suite drives, made anew
// for every test function. The part goes before the harness that owns the service it is bound to.

#include "support/FakeManagement.h"
#include "support/FakeThreads.h"
#include "support/StoreHarness.h"

// Thread management: rename, archive, pin, sharing and the other jobs.
class ManagementHarness : public StoreHarness
{
public:
    FakeManagement management{*service, *account};
};

// Thread contents: turns, revisions, state and delta events, sending and files.
class ThreadsHarness : public StoreHarness
{
public:
    FakeThreads threads{*service};

    // A ready store with thread t1 of d1 open (two turns), its state carrying `state`; nullptr
    // when the thread does not open with its metadata.
    Store *openThread(const QJsonObject &state = {});
    // A ready store with thread t1 of d1 open holding `turns`, its state carrying `state`, once
    // its first page and its metadata have arrived; nullptr when that does not come about.
    Store *openTurns(const QList<QJsonObject> &turns, const QJsonObject &state = {});
};
