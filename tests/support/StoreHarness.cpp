/*
 * Runs stores against a fake service and brings them to a signed-in state. readyStore shows the
 * full order: makeStore, unlockLocally, signIn, then a wait for the first threads. Unlocking comes
 * before signIn, which allows only devices whose draft key the repository already holds. Stores
 * are direct children of the harness, which is how the destructor and settleDrafts find them.
 */
#include "StoreHarness.h"

#include "access/DraftRepository.h"
#include "relay/Relay.h"
#include "store/Store.h"

#include <QDirIterator>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

StoreHarness::StoreHarness() : service(std::make_unique<FakeService>())
{
    if (!service->listen())
        qFatal("the fake service cannot listen");
    account = std::make_unique<FakeAccount>(*service);
    access = std::make_unique<FakeAccess>(*service, *account);
    // Must precede the first store, so that user settings opened later land in the temporary
    // folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    account->devices = {FakeAccount::device(QStringLiteral("d1"), QStringLiteral("工作站")),
                        FakeAccount::device(QStringLiteral("d2"), QStringLiteral("笔记本"), true, false)};
    account->threads.insert(QStringLiteral("d1"), FakeAccount::numberedThreads(20));
    account->threads.insert(QStringLiteral("d2"), FakeAccount::numberedThreads(3, QStringLiteral("n")));
}

StoreHarness::~StoreHarness()
{
    // Stores (and their relays) go before the service they talk to.
    qDeleteAll(findChildren<Store *>(Qt::FindDirectChildrenOnly));
    // Reverse order of construction: access was built on account and service, and account on
    // service.
    access.reset();
    account.reset();
    service.reset();
}

Store *StoreHarness::makeStore(bool persistentCredentials)
{
    // With service reset, the relay still gets a loopback URL, so a store can be made without a
    // service.
    auto *relay = new Relay(service ? service->origin() : QUrl(QStringLiteral("http://127.0.0.1:9")), true,
                            persistentCredentials);
    return new Store(relay, std::make_unique<DraftRepository>(drafts.path()), this);
}

void StoreHarness::unlockLocally(Store *store, const QString &device, char keyFill)
{
    store->installGrant(device, QByteArray(32, keyFill));
}

bool StoreHarness::logIn(Store *store)
{
    // The spy is in place before login, so even an immediate signal is caught.
    QSignalSpy finished(store, &Store::loginFinished);
    store->login(account->name, account->password);
    return QTest::qWaitFor([&] { return !finished.isEmpty(); }, 5000) && finished.first().first().toBool();
}

bool StoreHarness::signIn(Store *store, const QStringList &allowed)
{
    // Holds the device list back until the relay's gate is open; the explicit push below sends it.
    // The flag stays off afterwards.
    account->pushDevicesOnConnect = false;
    if (!logIn(store) || !QTest::qWaitFor([store] { return store->relay()->isConnected(); }, 5000))
        return false;
    // Devices without a key are skipped, such as d2 in the default list when only d1 was unlocked.
    for (const QString &device : allowed)
        if (store->draftRepository().hasKey(device))
            store->relay()->allowDevice(device);
    account->pushDevices();
    return QTest::qWaitFor([store] { return store->connected(); }, 5000);
}

Store *StoreHarness::readyStore(bool bothUnlocked)
{
    // Replaces the locked d2 entry before signIn pushes the list.
    if (bothUnlocked)
        account->devices[1] = FakeAccount::device(QStringLiteral("d2"), QStringLiteral("笔记本"));
    Store *store = makeStore();
    unlockLocally(store, QStringLiteral("d1"));
    if (bothUnlocked)
        unlockLocally(store, QStringLiteral("d2"), 'm');
    if (!signIn(store))
        return nullptr;
    // d1 has 20 threads, so 15 is the first page only; this number must follow the store's page
    // size.
    if (!QTest::qWaitFor([store] { return store->threads().size() == 15 && !store->loading(); }, 5000))
        return nullptr;
    return store;
}

void StoreHarness::settleDrafts() const
{
    for (Store *store : findChildren<Store *>(Qt::FindDirectChildrenOnly))
        store->draftRepository().flush();
}

QStringList StoreHarness::sealedFiles() const
{
    settleDrafts();
    QStringList files;
    QDirIterator it(drafts.path(), {QStringLiteral("*.sealed")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}
