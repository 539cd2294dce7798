#include "conversation/typography/TypographyPreferences.h"
#include "model/Durations.h"
#include "relay/Diagnostics.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/StoreHarness.h"
#include "support/TaskProbe.h"
#include "ui/Theme.h"
#include "workspace/LoginView.h"
#include "workspace/MainWindow.h"
#include "workspace/RootView.h"
#include "workspace/SidebarModel.h"
#include "workspace/SidebarView.h"
#include "workspace/SystemActivity.h"
#include "workspace/ThreadEditView.h"
#include "workspace/WorkspaceView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

// Start-up against a service that pushes the device list the moment the channel opens (in the
// same breath as the handshake), as the real relay may: the first list must never be lost,
// whether the session was entered by login or restored from the keychain, and whether the
// list comes with the handshake or later.
class TestStartup : public QObject
{
    Q_OBJECT

    std::unique_ptr<StoreHarness> harness;
    QPointer<Store> m_keychainStore; // its session item is removed again after the test
    QTemporaryDir m_dir;

    int sent(const QString &action, const QString &device) const
    {
        int count = 0;
        for (const auto &message : harness->service->messages(action))
            if (message.json.value(QStringLiteral("deviceId")).toString() == device)
                ++count;
        return count;
    }

    // Everything the first device list sets off: d1 (reported open by the relay) resumes
    // without the PIN and has its threads listed; d2 (locked) asks for nothing.
    void verifyFirstListTookEffect(Store *store)
    {
        QTRY_VERIFY(store->connected());
        QCOMPARE(store->devices().size(), 2);
        QCOMPARE(store->deviceID(), std::optional<QString>(QStringLiteral("d1")));
        QTRY_VERIFY(store->isUnlocked(QStringLiteral("d1")));
        QCOMPARE(sent(QStringLiteral("pinResume"), QStringLiteral("d1")), 1);
        QCOMPARE(sent(QStringLiteral("pinChallenge"), QStringLiteral("d1")), 0);
        QTRY_COMPARE(store->threads().size(), 15);
        QTRY_VERIFY(!store->loading());
        QTRY_COMPARE(store->status(), QStringLiteral("已连接"));
        QVERIFY(!store->isUnlocked(QStringLiteral("d2")));
        for (const QString &action : {QStringLiteral("pinResume"), QStringLiteral("pinChallenge")})
            QCOMPARE(sent(action, QStringLiteral("d2")), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Real durations: nothing may expire while the channel opens on a loaded machine.
        durations::setScale(1.0);
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

    void init() { harness = std::make_unique<StoreHarness>(); }
    void cleanup()
    {
        if (m_keychainStore) {
            auto forgotten = probe(m_keychainStore->relay()->forgetCredential());
            QTRY_VERIFY(forgotten->done);
        }
        harness.reset();
    }

    void firstDeviceListIsNeverLost_data()
    {
        QTest::addColumn<bool>("restoring");
        QTest::addColumn<bool>("withHandshake");
        QTest::newRow("login, list with the handshake") << false << true;
        QTest::newRow("login, list after the handshake") << false << false;
        QTest::newRow("keychain restore, list with the handshake") << true << true;
        QTest::newRow("keychain restore, list after the handshake") << true << false;
    }

    void firstDeviceListIsNeverLost()
    {
        QFETCH(bool, restoring);
        QFETCH(bool, withHandshake);
        FakeAccount &account = *harness->account;

        Store *store = nullptr;
        if (restoring) {
            // An earlier run left its session in the keychain.
            Store *earlier = harness->makeStore(true);
            account.pushDevicesOnConnect = false;
            QVERIFY(harness->logIn(earlier));
            delete earlier;
            QTRY_COMPARE(harness->service->openConnections(), 0);
            harness->service->clearRecords();
            store = harness->makeStore(true);
            m_keychainStore = store;
        } else {
            store = harness->makeStore();
        }

        account.pushDevicesOnConnect = withHandshake;
        if (restoring)
            store->restore();
        else
            store->login(account.name, account.password);
        if (!withHandshake) {
            QTRY_VERIFY(store->relay()->isConnected());
            account.pushDevices();
        }
        QTRY_VERIFY(store->authenticated());
        verifyFirstListTookEffect(store);
        QVERIFY(!QTest::currentTestFailed());
    }

    void windowShowsTheFirstDeviceAfterLogin()
    {
        // The application's own window and start-up reactions: the consent gate passed, the
        // login view filled in by hand, the application becoming active as the channel opens.
        auto diagnostics = std::make_unique<Diagnostics>(m_dir.filePath(QStringLiteral("consent.ini")),
                                                         [](const QNetworkRequest &, const QByteArray &) {});
        diagnostics->setEnabled(false);
        TypographyPreferences typography(m_dir.filePath(QStringLiteral("type.ini")));
        Store *store = harness->makeStore();
        MainWindow window(store, diagnostics.get(), &typography);
        SystemActivity activity(false);
        SystemActivity::connectToStore(&activity, store);
        connect(harness->service.get(), &FakeService::connectionOpened, &activity,
                &SystemActivity::applicationBecameActive);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        harness->account->pushDevicesOnConnect = true;
        auto *login = qobject_cast<LoginView *>(window.rootView()->page());
        QVERIFY(login);
        login->nameField()->setText(harness->account->name);
        login->passwordField()->setText(harness->account->password);
        QTest::keyClick(login->passwordField(), Qt::Key_Return);

        QTRY_VERIFY(qobject_cast<WorkspaceView *>(window.rootView()->page()));
        verifyFirstListTookEffect(store);
        QVERIFY(!QTest::currentTestFailed());
        auto *workspace = qobject_cast<WorkspaceView *>(window.rootView()->page());
        SidebarModel *model = workspace->sidebar()->model();
        QStringList shown;
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->entry(i).kind == SidebarEntry::Kind::Thread)
                shown << model->entry(i).row.id;
        QVERIFY2(shown.contains(QStringLiteral("t0")), qPrintable(shown.join(u' ')));
        window.grab().save(QStringLiteral("/tmp/orvane-startup-first-list.png"));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
