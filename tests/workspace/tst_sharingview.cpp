/*
 * Builds a real SharingView over a store wired to a fake service, presses its buttons, and
 * compares what the widgets show with the requests the service recorded. Every test gets a freshly
 * seeded harness from init(), takes its store from readyStore() and opens a view for one device
 * id. Rows and buttons are touched only once the view is idle, mostly through listed(), because
 * the listing begins on show() and its reply needs the event loop. Outcomes of later clicks are
 * polled for the same reason.
 */
#include "model/Durations.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Harnesses.h"
#include "support/PanelFixtures.h"
#include "support/PreviewFixtures.h"
#include "ui/SheetHeader.h"
#include "ui/Theme.h"
#include "workspace/SharingView.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The sharing panel against the fake service: the listing when shown, granting and withdrawing
// with their confirmation and status line, unbinding, the owner rule, and replies that arrive
// after the sheet is gone.
class TestSharingView : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManagementHarness> harness;

    // Listing, granting and withdrawing share this endpoint and differ by the "role" in the body:
    // "list", "view" or "control", and "remove". last() is therefore the newest request of
    // whichever kind.
    QList<FakeService::HttpRequest> sharesRequests() const
    {
        return harness->service->requests("/api/shares");
    }

    // Matches the full label and gives null when no button carries it. Callers click the result
    // directly, so the text passed must equal the label exactly.
    static QPushButton *button(QMessageBox *box, const QString &text)
    {
        for (QAbstractButton *candidate : box->buttons())
            if (candidate->text() == text)
                return qobject_cast<QPushButton *>(candidate);
        return nullptr;
    }

    // True means only that the view went idle within five seconds, not that the listing succeeded:
    // a refused view passes too, so callers check error() and rows() themselves.
    static bool listed(SharingView &view)
    {
        view.show();
        return QTest::qWaitFor([&] { return !view.busy(); }, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        Theme::apply(*qApp, Theme::Scheme::Light);
        durations::setScale(1.0);
    }
    void init()
    {
        harness = std::make_unique<ManagementHarness>();
        PanelFixtures::seed(*harness);
    }
    // Runs after the test function has returned, so views on its stack are destroyed before the
    // harness they were built on.
    void cleanup() { harness.reset(); }

    void ownerSeesTheGrants()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        SharingView view(store, "d1");
        QCOMPARE(view.deviceName(), "工作站");
        // Construction alone sends nothing; the request belongs to show().
        QVERIFY(sharesRequests().isEmpty());
        QVERIFY(listed(view));
        QCOMPARE(sharesRequests().last().json().value("role").toString(), "list");
        QCOMPARE(view.rows().size(), 2);
        QCOMPARE(view.rowName(0), "李雷");
        QCOMPARE(view.rowRole(0), "仅查看");
        QCOMPARE(view.rowName(1), "<b>韩梅梅</b>");
        QCOMPARE(view.rowRole(1), "可控制");
        QCOMPARE(view.error(), QString());
        // The seeded name "<b>韩梅梅</b>" must appear with its tags. A label left on Qt's automatic
        // format would render it bold, so each label that has text must be plain.
        for (QLabel *label : view.findChildren<QLabel *>())
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // "解除绑定" is drawn in the theme's red of each palette.
    void unbindInTheThemesRed()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        SharingView view(store, "d1");
        QVERIFY(listed(view));
        QVERIFY(view.unbindButton()->isVisible());
        // The same live view is checked after each switch, so a colour picked once at construction
        // would fail on the dark pass.
        for (const auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            Theme::apply(*qApp, scheme);
            QCOMPARE(view.unbindButton()->palette().color(QPalette::ButtonText),
                     Theme::color(Theme::palette(scheme), Theme::Role::Destructive));
        }
        QVERIFY(PreviewFixtures::saveLightAndDark(&view, "sharing-unbind"));
    }

    void notOwnedOrNoComputer_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("headline");
        QTest::newRow("shared with me") << "d2"
                                        << "笔记本";
        QTest::newRow("none selected") << ""
                                       << "设备";
    }
    void notOwnedOrNoComputer()
    {
        QFETCH(QString, device);
        QFETCH(QString, headline);
        // Replaced before readyStore() is called, so the view is built with d2 already marked as
        // shared.
        harness->account->devices[1] = FakeAccount::device("d2", "笔记本", true, false, "view");
        Store *store = harness->readyStore();
        QVERIFY(store);
        SharingView view(store, device);
        QCOMPARE(view.deviceName(), headline);
        QVERIFY(listed(view));
        QCOMPARE(view.error(), "只有设备所有者可以管理共享");
        QVERIFY(view.rows().isEmpty());
        QVERIFY(sharesRequests().isEmpty()); // refused before any request

        // Called directly instead of through the button. The confirmation opens even for a
        // non-owner; the refusal comes only after "解绑" is pressed, and the sheet stays open.
        view.askUnbind();
        QVERIFY(view.confirmation());
        button(view.confirmation(), "解绑")->click();
        QTRY_COMPARE(view.error(), "只有设备所有者可以解绑");
        QVERIFY(!view.busy());
        QVERIFY(view.isVisible());
    }

    // pick is the index in the role picker and role the value expected in the request, so index 1
    // must send "control" and word the confirmation accordingly.
    void grantAsksFirst_data()
    {
        QTest::addColumn<int>("pick");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("message");
        QTest::newRow("view") << 0 << "view"
                              << "<i>王芳</i> 将获得查看此电脑会话的权限。";
        QTest::newRow("control") << 1 << "control"
                                 << "<i>王芳</i> 将获得控制此电脑会话的权限。";
    }
    void grantAsksFirst()
    {
        QFETCH(int, pick);
        QFETCH(QString, role);
        QFETCH(QString, message);
        Store *store = harness->readyStore();
        QVERIFY(store);
        SharingView view(store, "d1");
        QVERIFY(listed(view));
        QVERIFY(!view.grantButton()->isEnabled()); // empty name
        view.nameField()->setText("<i>王芳</i>");
        view.rolePicker()->setCurrentIndex(pick);
        QVERIFY(view.grantButton()->isEnabled());
        view.grantButton()->click();
        QMessageBox *box = view.confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), "授权此账号访问整台电脑？");
        QCOMPARE(box->informativeText(), message);
        // Qt's internal object name for the informative text label. The typed name holds markup,
        // so this label must be plain as well.
        const auto *informative = box->findChild<QLabel *>("qt_msgbox_informativelabel");
        QVERIFY(informative && informative->textFormat() == Qt::PlainText);

        // Dismissing sends nothing.
        const qsizetype before = sharesRequests().size();
        button(box, "取消")->click();
        // Absence proves something only after a stray request has had time to arrive; counting
        // straight after the click could pass too early.
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(sharesRequests().size(), before);

        view.grantButton()->click();
        button(view.confirmation(), "确认授权")->click();
        // Busy is set within the click itself, and granting and unbinding stay disabled until the
        // reply.
        QVERIFY(view.busy());
        QVERIFY(!view.grantButton()->isEnabled());
        QVERIFY(!view.unbindButton()->isEnabled());
        QTRY_VERIFY(!view.busy());
        // The last request is still the grant and not a new "list", so the third row appears
        // without another listing.
        const QJsonObject body = sharesRequests().last().json();
        QCOMPARE(body.value("role").toString(), role);
        QCOMPARE(body.value("name").toString(), "<i>王芳</i>");
        QCOMPARE(body.value("id").toString(), "d1");
        QCOMPARE(view.rows().size(), 3);
        QCOMPARE(view.error(), "共享授权已更新");
        QCOMPARE(view.nameField()->text(), "<i>王芳</i>"); // kept after a grant
    }

    void withdrawAtOnce()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        SharingView view(store, "d1");
        QVERIFY(listed(view));
        // Withdrawing has no confirmation: the click sends at once and also blocks the other row's
        // button. Removing row 0 of two moves the second person up to index 0.
        view.withdrawButton(0)->click();
        QVERIFY(!view.confirmation());
        QVERIFY(view.busy());
        QVERIFY(!view.withdrawButton(1)->isEnabled());
        QTRY_VERIFY(!view.busy());
        QCOMPARE(sharesRequests().last().json().value("role").toString(), "remove");
        QCOMPARE(sharesRequests().last().json().value("name").toString(), "李雷");
        QCOMPARE(view.rows().size(), 1);
        QCOMPARE(view.rowName(0), "<b>韩梅梅</b>");
        QCOMPARE(view.error(), "共享授权已更新");
    }

    void serviceErrorReachesTheStatusLine()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        SharingView view(store, "d1");
        QVERIFY(listed(view));
        // Installed after the listing, which uses the same endpoint and would otherwise receive
        // this 404 itself.
        harness->service->api("shares", FakeService::HttpReply::json({{"error", "对方账号不存在"}}, 404));
        view.nameField()->setText("不存在的人");
        view.grantButton()->click();
        button(view.confirmation(), "确认授权")->click();
        QTRY_VERIFY(!view.busy());
        QCOMPARE(view.error(), "对方账号不存在");
        QCOMPARE(view.rows().size(), 2); // kept
    }

    void unbindAsksThenCloses()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        // On the heap because WA_DeleteOnClose deletes the view when it closes; a stack object
        // would be destroyed twice.
        auto *view = new SharingView(store, "d1");
        view->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<SharingView> guard(view);
        QVERIFY(listed(*view));
        view->unbindButton()->click();
        QMessageBox *box = view->confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), "解绑设备并撤销所有共享？");
        QCOMPARE(box->informativeText(), "后台程序的设备凭据会立即失效，需要重新绑定才能连接。");
        QCOMPARE(box->buttonRole(button(box, "解绑")), QMessageBox::DestructiveRole);
        button(box, "取消")->click();
        QVERIFY(barrier::settle(store, *harness->service));
        QVERIFY(harness->service->requests("/api/revoke").isEmpty());

        // The spy must exist before the confirming click, or the signal could be missed.
        QSignalSpy accepted(view, &QDialog::accepted);
        view->unbindButton()->click();
        button(view->confirmation(), "解绑")->click();
        QTRY_COMPARE(accepted.count(), 1);
        QCOMPARE(harness->service->requests("/api/revoke").last().json().value("id").toString(), "d1");
        // Deletion on close is deferred to the event loop, hence the polling, and only guard may
        // be read from here on.
        QTRY_VERIFY(!guard);
        QCOMPARE(store->deviceID(), std::nullopt); // the store dropped the selection
    }

    void closedBeforeTheReply()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        auto *view = new SharingView(store, "d1");
        view->show(); // the listing is on its way
        // Deleted with the listing still pending; the next view must list normally on the same
        // store.
        delete view;
        auto *again = new SharingView(store, "d1");
        again->show();
        view = again;
        QTRY_VERIFY(!view->busy());
        view->withdrawButton(0)->click();
        delete view; // the withdrawal's reply arrives for nobody
        // The service's own list shrinks from two to one, so the withdrawal goes through even
        // though its view was deleted right after the click.
        QTRY_COMPARE(harness->management.shares["d1"].size(), 1);
        SharingView last(store, "d1");
        QVERIFY(listed(last));
        QCOMPARE(last.rows().size(), 1);
    }

    void screens()
    {
        Store *store = harness->readyStore();
        QVERIFY(store);
        SharingView view(store, "d1");
        QVERIFY(listed(view));
        // With a name typed, the grant button is enabled in the picture.
        view.nameField()->setText("张伟");
        QVERIFY(PreviewFixtures::saveLightAndDark(&view, "sharing-two-grants"));
        SharingView refused(store, "d2");
        QVERIFY(listed(refused));
        QVERIFY(PreviewFixtures::saveLightAndDark(&refused, "sharing-refused"));
    }
};

// The .moc include after this is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSharingView)
#include "tst_sharingview.moc"
