#pragma once
// Everything a store scenario test needs: the fake service with one fake account, a private
// draft folder, and stores wired to a relay for that service. Devices count as unlocked on
// this side once their grant is installed (unlockLocally) and the device list reports them
// unlocked; a new channel resets the relay's gate, which signIn opens again.

#include "FakeAccess.h"
#include "FakeAccount.h"
#include "FakeService.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class Store;

class StoreHarness : public QObject
{
    Q_OBJECT

public:
    // Starts the service with devices "d1" (工作站, unlocked, 20 threads "t0".."t19") and
    // "d2" (笔记本, locked, 3 threads "n0".."n2").
    StoreHarness();
    ~StoreHarness() override;

    std::unique_ptr<FakeService> service;
    std::unique_ptr<FakeAccount> account;
    std::unique_ptr<FakeAccess> access; // PIN "1234" and draft key 'k' * 32 on every device
    QTemporaryDir drafts;
    QTemporaryDir settings; // the user settings (pending locks) of this harness's stores

    // A new store (owned by the harness) with its own relay and a repository on `drafts`.
    Store *makeStore(bool persistentCredentials = false);
    // Installs the device's grant with a 32-byte draft key: the key, the relay's gate and the
    // store's access record.
    static void unlockLocally(Store *store, const QString &device, char keyFill = 'k');
    // Logs in and waits for loginFinished; true on success.
    bool logIn(Store *store);
    // Logs in, waits for the channel, allows every device of `allowed` whose draft key is
    // installed (a new channel resets the relay's allowed set), then has the service push
    // the device list and waits until the store is connected.
    bool signIn(Store *store, const QStringList &allowed = {QStringLiteral("d1"), QStringLiteral("d2")});
    // A new signed-in store with d1 (and d2 when asked) unlocked and d1's first page listed;
    // nullptr when that does not come about.
    Store *readyStore(bool bothUnlocked = false);
    // Waits until every store of the harness has written what it handed to its draft writer.
    void settleDrafts() const;
    // Every sealed file under the draft folder, once the stores' draft writers have settled.
    QStringList sealedFiles() const;
};
