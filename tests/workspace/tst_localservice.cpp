/*
 * Drives the real main window against a LocalService in one long session: sign-in, reading a
 * thread, changing its permission, stopping a turn, sending a message and unlocking a second
 * computer with its PIN. Input goes through widgets where a user's way in is being tested and
 * straight to the Store elsewhere; results are read from both. The steps build on each other,
 * since each needs the session, device and thread the one before it left behind. Answers arrive
 * through the event loop, so nearly each step polls with a limit of 30 seconds.
 */
#include "access/DraftRepository.h"
#include "access/views/PinUnlockView.h"
#include "conversation/composer/views/ComposerPanel.h"
#include "conversation/transcript/views/TranscriptView.h"
#include "conversation/typography/TypographyPreferences.h"
#include "model/Durations.h"
#include "relay/Diagnostics.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/LocalService.h"
#include "support/Typing.h"
#include "ui/Theme.h"
#include "workspace/LoginView.h"
#include "workspace/MainWindow.h"
#include "workspace/RootView.h"
#include "workspace/SidebarModel.h"
#include "workspace/SidebarView.h"
#include "workspace/WorkspaceView.h"

#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// The local test service as the README starts it, used as a newcomer would: signed in through
// the login page with its account, a thread opened from the sidebar shows its transcript and
// the permission its computer reports, the running turn stops, a message gets the agent's reply, and the
// locked computer opens with its PIN. The window is written to /tmp/orvane-local-*.png.
class TestLocalService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Counts the rows of kind Block; each comparison adds 0 or 1, so rows of other kinds do not
    // count.
    static qsizetype blocks(const TranscriptView *view)
    {
        qsizetype count = 0;
        for (qsizetype i = 0; i < view->rows().count(); ++i)
            count += view->rows().row(i).kind == TranscriptRows::Kind::Block;
        return count;
    }
    // Collects the text of each item in the open thread, whoever wrote it, so the user's own
    // message is found here too. Without a snapshot the list is empty, which lets callers poll it
    // while a thread is still loading.
    static QStringList agentTexts(const Store *store)
    {
        QStringList texts;
        if (store->snapshot())
            for (const ChatItem &item : store->snapshot()->items)
                texts << item.text;
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        durations::setScale(1.0); // no timer is tested: nothing may expire on a loaded machine
        Theme::apply(*qApp, Theme::Scheme::Light);
        // With the organisation name and the settings path set here, before a window exists, the
        // window's stored settings go into the temporary folder and not into the settings of
        // whoever runs the test.
        QCoreApplication::setOrganizationName(QStringLiteral("orvane-test"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("settings")));
    }

    void newcomerSignsInAndReads()
    {
        LocalService local(0);
        // Listening has to succeed before origin() is read for the Relay below.
        QVERIFY(local.listen(0));
        // The sender is an empty function, so no diagnostics report leaves the test.
        auto diagnostics = std::make_unique<Diagnostics>(m_dir.filePath(QStringLiteral("consent.ini")),
                                                         [](const QNetworkRequest &, const QByteArray &) {});
        // Saving a choice, even "no", answers the consent question. Without it the root view would
        // show the consent form and build no login page.
        diagnostics->setEnabled(false);
        TypographyPreferences typography(m_dir.filePath(QStringLiteral("type.ini")));
        auto *store = new Store(new Relay(local.service.origin(), true, false),
                                std::make_unique<DraftRepository>(m_dir.filePath(QStringLiteral("drafts"))));
        // The owner is declared after the service, the diagnostics and the typography, so the
        // store is destroyed before them.
        std::unique_ptr<Store> owner(store);
        {
            // The window works on a plain pointer to the store. The inner block ends its life
            // first, while the store is still there.
            MainWindow window(store, diagnostics.get(), &typography);
            window.resize(1280, 800);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));

            // The cast gives null for any other page, so the check below also proves that the
            // window starts at the login form.
            auto *login = qobject_cast<LoginView *>(window.rootView()->page());
            QVERIFY(login);
            login->nameField()->setText(LocalService::accountName);
            login->passwordField()->setText(LocalService::password);
            QTest::keyClick(login->passwordField(), Qt::Key_Return);
            // The root view swaps its page after the login, so the login pointer is not used from
            // here on.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<WorkspaceView *>(window.rootView()->page()), 30000);
            // This computer becomes unlocked without a PIN being typed, unlike "d2" further down.
            QTRY_VERIFY_WITH_TIMEOUT(store->isUnlocked(QStringLiteral("d1")), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(store->threads().size(), 4, 30000);

            // The showcase thread, opened from the sidebar as by hand.
            auto *workspace = qobject_cast<WorkspaceView *>(window.rootView()->page());
            SidebarList *list = workspace->sidebar()->list();
            SidebarModel *model = workspace->sidebar()->model();
            int showcase = -1;
            // The search is a lambda called on the spot, so the macro runs it again at each poll
            // until the sidebar has received the thread. The row it finds stays in showcase for
            // the click below.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (int i = 0; i < model->rowCount(); ++i)
                        if (model->entry(i).kind == SidebarEntry::Kind::Thread &&
                            model->entry(i).row.id == LocalService::showcaseThread)
                            showcase = i;
                    return showcase >= 0;
                }(),
                30000);
            const QModelIndex index = model->index(showcase);
            // The row has to be in view first: visualRect gives its place within the viewport, and
            // a click on a row scrolled out of view would miss it.
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            QTRY_COMPARE_WITH_TIMEOUT(store->threadID(), std::optional(LocalService::showcaseThread), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(store->snapshot().has_value(), 30000);
            auto *transcript = window.findChild<TranscriptView *>();
            QVERIFY(transcript);
            // Being visible is not enough, since the view could still be empty; at least four
            // block rows must have been made from the snapshot.
            QTRY_VERIFY_WITH_TIMEOUT(transcript->isVisible() && blocks(transcript) >= 4, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(transcript->materialisedCount() > 0, 30000);
            QVERIFY(agentTexts(store).join(u'\n').contains(QStringLiteral("LaunchChoice::parse()")));
            // The status must no longer say that the conversation is being synchronised once its
            // content is there.
            QCOMPARE(store->status().contains(QStringLiteral("正在同步会话")), false);
            // The composer names the thread's model, as its computer reported it.
            QTRY_COMPARE_WITH_TIMEOUT(store->modelID(), QStringLiteral("gpt-5"), 30000);
            auto *composer = window.findChild<ComposerPanel *>();
            QVERIFY(composer);
            auto *modelButton = composer->findChild<QToolButton *>(QStringLiteral("model"));
            QVERIFY(modelButton);
            QTRY_COMPARE_WITH_TIMEOUT(modelButton->text(), QStringLiteral("GPT-5"), 30000);
            // And the sandbox its computer runs it in, never "同步权限中" for the whole session.
            auto *permission = composer->findChild<QToolButton *>(QStringLiteral("permission"));
            QVERIFY(permission);
            QTRY_COMPARE_WITH_TIMEOUT(permission->text(), QStringLiteral("工作区可写"), 30000);
            // Gives pending updates a chance to be handled before the picture is taken.
            QCoreApplication::processEvents();
            window.grab().save(QStringLiteral("/tmp/orvane-local-thread.png"));

            // Full access, once asked for, is what the thread reports from then on.
            store->updateSettings(std::nullopt, std::nullopt, true);
            QTRY_COMPARE_WITH_TIMEOUT(store->notice(), QStringLiteral("设置已同步到桌面，下一条消息生效"),
                                      30000);
            // The same button read "工作区可写" before, so this shows the new permission coming back to
            // the composer.
            QTRY_COMPARE_WITH_TIMEOUT(permission->text(), QStringLiteral("完全访问"), 30000);

            // The running turn stops.
            store->select(store->threads().at(1), QStringLiteral("d1"));
            // The snapshot may be absent just after the selection, so its presence is tested
            // before canStop() is asked.
            QTRY_VERIFY_WITH_TIMEOUT(store->snapshot() && store->snapshot()->canStop(), 30000);
            store->stop();
            QTRY_COMPARE_WITH_TIMEOUT(store->notice(), QStringLiteral("已请求停止当前轮次"), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!store->snapshot()->canStop(), 30000);

            // A message gets the agent's reply.
            store->setDraft(QStringLiteral("请总结一下改动"));
            store->send();
            // The sent text must first show up as an item of the thread; only then is the reply
            // looked for.
            QTRY_VERIFY_WITH_TIMEOUT(agentTexts(store).join(u'\n').contains(QStringLiteral("请总结一下改动")),
                                     30000);
            QTRY_VERIFY_WITH_TIMEOUT(agentTexts(store).join(u'\n').contains(QStringLiteral("收到。")), 30000);

            // The locked computer opens with the PIN.
            store->chooseDevice(QStringLiteral("d2"));
            // The view is looked up again at each poll, since it need not exist yet when the
            // device is chosen. The assignment inside the condition leaves the pointer set for the
            // lines after it.
            PinUnlockView *unlock = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((unlock = window.findChild<PinUnlockView *>()) && unlock->isVisible() &&
                                         unlock->showsForm(),
                                     30000);
            auto *pin = unlock->findChild<QLineEdit *>();
            QVERIFY(pin);
            pin->setFocus();
            // The PIN is entered through the typing helper with the focus in the field, not with
            // setText, to stay close to what a user does.
            typing::text(pin, LocalService::pin);
            QTest::keyClick(pin, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(store->isUnlocked(QStringLiteral("d2")), 30000);
            // The list now belongs to "d2", which has two threads where "d1" had four.
            QTRY_COMPARE_WITH_TIMEOUT(store->threads().size(), 2, 30000);
            window.close();
        }
    }
};

QTEST_MAIN(TestLocalService)
#include "tst_localservice.moc"
