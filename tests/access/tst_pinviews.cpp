#include "access/views/PinUnlockView.h"
#include "access/views/ProtectedKnowledgeView.h"
#include "model/Durations.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/Contrast.h"
#include "support/StoreHarness.h"
#include "support/TaskProbe.h"
#include "support/Typing.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

// The PIN unlock view and the knowledge gate, driven offscreen against a store that talks to
// the fake service: what each screen shows, the PIN filter, unlocking from the form, the
// service's refusal, the waiting screens, and the gate's three states. Screenshots of every
// screen go to /tmp/orvane-pin-views.
class TestPinViews : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StoreHarness> harness;

    // A signed-in store whose devices the relay reports locked; d1 is selected.
    Store *signedIn()
    {
        harness->access->setUnlocked("d1", false);
        Store *store = harness->makeStore();
        return harness->signIn(store, {}) ? store : nullptr;
    }
    template <typename T> static T *part(QWidget *view, const char *name)
    {
        return view->findChild<T *>(QString::fromLatin1(name));
    }
    static QLineEdit *field(QWidget *view) { return part<QLineEdit>(view, "pin.field"); }
    static QPushButton *unlockButton(QWidget *view) { return part<QPushButton>(view, "pin.unlock"); }
    static QString text(QWidget *view, const char *name) { return part<QLabel>(view, name)->text(); }
    static bool shown(QWidget *view, const char *name) { return part<QWidget>(view, name)->isVisible(); }
    static void screenshot(QWidget *view, const QString &name)
    {
        QDir().mkpath("/tmp/orvane-pin-views");
        QVERIFY(view->grab().save("/tmp/orvane-pin-views/" + name + ".png"));
    }
    static void useScheme(Theme::Scheme scheme)
    {
        Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()), scheme);
    }
    // Puts `view` into `window` the way the workspace holds these screens: as a child, which
    // learns of a palette switch differently from a window.
    template <typename View> static View *hosted(QWidget &window, View *view)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view->setParent(&window);
        layout->addWidget(view);
        return view;
    }
    // The most opaque pixel of a drawing: the colour it is drawn in.
    static QColor ink(const QPixmap &pixmap)
    {
        const QImage image = pixmap.toImage();
        QColor colour(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > colour.alpha())
                    colour = image.pixelColor(x, y);
        return colour;
    }
    std::unique_ptr<PinUnlockView> viewFor(Store *store, const QString &device)
    {
        auto view = std::make_unique<PinUnlockView>(store, device);
        view->resize(560, 460);
        view->show();
        QApplication::setActiveWindow(view.get());
        return view;
    }

private Q_SLOTS:
    void initTestCase() { useScheme(Theme::Scheme::Light); }
    void init()
    {
        // No test here tests a timer: real durations, so the heartbeat's pong deadline cannot
        // drop the channel on a loaded machine.
        durations::setScale(1.0);
        harness = std::make_unique<StoreHarness>();
    }
    void cleanup()
    {
        harness.reset();
        useScheme(Theme::Scheme::Light); // after a test that switched to dark
    }

    void pinFilterKeepsFourAsciiDigits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("ready");
        QTest::newRow("four digits") << "0427"
                                     << "0427" << true;
        QTest::newRow("letter between digits") << "12a34"
                                               << "1234" << true;
        QTest::newRow("fifth digit") << "123456"
                                     << "1234" << true;
        QTest::newRow("full-width digits") << "１２３４"
                                           << "" << false;
        QTest::newRow("Arabic-Indic digits") << "١٢٣٤"
                                             << "" << false;
        QTest::newRow("three digits and a space") << "12 3"
                                                  << "123" << false;
    }
    void pinFilterKeepsFourAsciiDigits()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, ready);
        Store *store = signedIn();
        QVERIFY(store);
        auto view = viewFor(store, "d1");
        QVERIFY(view->showsForm());
        typing::text(field(view.get()), typed);
        QCOMPARE(field(view.get())->text(), kept);
        QCOMPARE(unlockButton(view.get())->isEnabled(), ready);
    }

    void formUnlocksTheComputer()
    {
        Store *store = signedIn();
        QVERIFY(store);
        auto view = viewFor(store, "d1");
        QVERIFY(view->showsForm());
        QCOMPARE(text(view.get(), "pin.title"), QString("解锁 工作站"));
        QVERIFY(!shown(view.get(), "pin.setup"));
        QVERIFY(!shown(view.get(), "pin.offline"));
        QVERIFY(!shown(view.get(), "pin.error"));
        QVERIFY(!unlockButton(view.get())->isEnabled());
        QCOMPARE(view->focusWidget(), field(view.get()));
        screenshot(view.get(), "form");
        // The centred field shows its placeholder while it holds the focus: it draws something
        // that the same field without a placeholder does not.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QVERIFY(field(view.get())->hasFocus());
        const QImage withPlaceholder = field(view.get())->grab().toImage();
        field(view.get())->setPlaceholderText(QString());
        const QImage without = field(view.get())->grab().toImage();
        field(view.get())->setPlaceholderText(QStringLiteral("4 位数字 PIN"));
        QVERIFY(withPlaceholder != without);

        typing::text(field(view.get()), "1234");
        QVERIFY(unlockButton(view.get())->isEnabled());
        QTest::mouseClick(unlockButton(view.get()), Qt::LeftButton);
        QVERIFY(view->working());
        QCOMPARE(unlockButton(view.get())->text(), QString("正在验证…"));
        // While the PIN is checked the field and the button keep the keyboard and take nothing more.
        QVERIFY(field(view.get())->isReadOnly());
        QTest::mouseClick(unlockButton(view.get()), Qt::LeftButton);
        QTRY_VERIFY(!view->working());
        QVERIFY(store->isUnlocked(QString("d1")));
        QCOMPARE(field(view.get())->text(), QString());
        QCOMPARE(view->error(), QString());
        QCOMPARE(harness->service->messages("pinUnlock").size(), 1);
        QTRY_COMPARE(store->threads().size(), 15);
        QCOMPARE(store->status(), QString("已连接"));
    }

    void refusedPinShowsTheServiceTextAndClearsTheField()
    {
        Store *store = signedIn();
        QVERIFY(store);
        auto view = viewFor(store, "d1");
        QCoreApplication::processEvents();
        const QPoint before = field(view.get())->mapTo(view.get(), QPoint(0, 0));
        typing::text(field(view.get()), "9999");
        QTest::keyClick(field(view.get()), Qt::Key_Return);
        QTRY_VERIFY(!view->working());
        QCOMPARE(view->error(), QString("PIN 不正确，请重试"));
        // The form stays where it was: the error's room was kept for it.
        QCoreApplication::processEvents();
        QCOMPARE(field(view.get())->mapTo(view.get(), QPoint(0, 0)), before);
        QVERIFY(shown(view.get(), "pin.error"));
        QCOMPARE(text(view.get(), "pin.error"), QString("PIN 不正确，请重试"));
        QCOMPARE(field(view.get())->text(), QString());
        QVERIFY(!store->isUnlocked(QString("d1")));
        // The cleared field has the keyboard again: the PIN is typed anew without a click.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QVERIFY(field(view.get())->hasFocus());
        screenshot(view.get(), "error-focused");
        typing::text(field(view.get()), "12");
        QVERIFY(shown(view.get(), "pin.error")); // stays until the next submit
        screenshot(view.get(), "error");
        // The refusal is read with the field, and its red reads on the page in both palettes.
        QCOMPARE(QAccessible::queryAccessibleInterface(field(view.get()))->text(QAccessible::Description),
                 QString("PIN 不正确，请重试"));
        for (const auto scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
            useScheme(scheme);
            const QColor red = part<QLabel>(view.get(), "pin.error")->palette().color(QPalette::WindowText);
            QCOMPARE(red, Theme::color(QApplication::palette(), Theme::Role::Destructive));
            const qreal ratio = contrast::ratio(red, Theme::windowBackground(QApplication::palette()));
            QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
            QCoreApplication::processEvents(); // the window takes the palette
            screenshot(view.get(), scheme == Theme::Scheme::Dark ? "error-dark" : "error-light");
        }
    }

    void incompletePinIsNotSent()
    {
        Store *store = signedIn();
        QVERIFY(store);
        auto view = viewFor(store, "d1");
        typing::text(field(view.get()), "123");
        QTest::keyClick(field(view.get()), Qt::Key_Return);
        QVERIFY(!view->working());
        QVERIFY(barrier::settle(store, *harness->service));
        QCOMPARE(harness->service->messages("pinChallenge").size(), 0);
    }

    void formOfAnOfflineOrUnconfiguredComputer_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("configured");
        QTest::newRow("offline") << false << true;
        QTest::newRow("no PIN set") << true << false;
    }
    void formOfAnOfflineOrUnconfiguredComputer()
    {
        QFETCH(bool, online);
        QFETCH(bool, configured);
        QJsonObject row =
            FakeAccount::device("d1", "设计部的 Linux 工作站（三楼机房，靠窗第二台）", online, false);
        row.insert("pinConfigured", configured);
        harness->account->devices[0] = row;
        Store *store = signedIn();
        QVERIFY(store);
        auto view = viewFor(store, "d1");
        QVERIFY(view->showsForm());
        QCOMPARE(shown(view.get(), "pin.offline"), !online);
        QCOMPARE(shown(view.get(), "pin.setup"), !configured);
        QCOMPARE(shown(view.get(), "pin.field"), configured);
        if (configured) {
            typing::text(field(view.get()), "1234");
            QVERIFY(!field(view.get())->isEnabled() || field(view.get())->text().isEmpty());
            QVERIFY(!unlockButton(view.get())->isEnabled());
        }
        screenshot(view.get(), configured ? "offline" : "setup");
    }

    // The set-up explanation of a computer without a PIN, under a title that wraps too: every
    // wrapped text gets the height of all its lines at any width the window allows, and the
    // shield follows a switch to the dark palette made after the view was built (as a child
    // widget, the way the workspace holds it).
    void wrappedTextsKeepTheirHeightAndTheShieldItsPalette_data()
    {
        QTest::addColumn<int>("width"); // 0: the narrowest the window allows
        QTest::addColumn<bool>("dark");
        QTest::newRow("narrow, light") << 0 << false;
        QTest::newRow("narrow, dark") << 0 << true;
        QTest::newRow("wide, light") << 1280 << false;
        QTest::newRow("wide, dark") << 1280 << true;
    }
    void wrappedTextsKeepTheirHeightAndTheShieldItsPalette()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        QJsonObject row = FakeAccount::device(
            "d1", "设计部的 Linux 工作站（三楼机房，靠窗第二台，标签 A-07）", true, false);
        row.insert("pinConfigured", false);
        harness->account->devices[0] = row;
        Store *store = signedIn();
        QVERIFY(store);
        QWidget window;
        auto *view = hosted(window, new PinUnlockView(store, "d1"));
        window.resize(width > 0 ? width : window.minimumSizeHint().width(), 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (dark)
            useScheme(Theme::Scheme::Dark);
        QTRY_VERIFY(shown(view, "pin.setup"));

        for (const char *name : {"pin.title", "pin.setup"}) {
            const QLabel *label = part<QLabel>(view, name);
            // QLabel's own measure of its text at the width it has, not the view's answer.
            const int needed = label->QLabel::heightForWidth(label->width());
            QVERIFY2(
                label->height() >= needed,
                qPrintable(QStringLiteral("%1: %2 px of %3").arg(name).arg(label->height()).arg(needed)));
            QVERIFY(view->rect().contains(label->geometry()));
        }
        const QLabel *title = part<QLabel>(view, "pin.title");
        const QLabel *setup = part<QLabel>(view, "pin.setup");
        QVERIFY(title->geometry().bottom() < part<QLabel>(view, "pin.explanation")->geometry().top());
        QVERIFY(part<QLabel>(view, "pin.explanation")->geometry().bottom() < setup->geometry().top());

        // The shield is drawn in the palette's secondary colour: dark on light, light on dark.
        const QLabel *symbol = part<QLabel>(view, "pin.symbol");
        QVERIFY(ink(symbol->pixmap()).alpha() > 100);
        QTRY_COMPARE(ink(symbol->pixmap()).lightness() > 128, dark);

        screenshot(&window,
                   QStringLiteral("setup-%1-%2").arg(width > 0 ? "wide" : "narrow", dark ? "dark" : "light"));
    }

    void waitingScreens_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("lockButton");
        QTest::newRow("disconnected") << "disconnected"
                                      << "正在恢复电脑授权…" << false;
        QTest::newRow("resuming") << "resuming"
                                  << "正在恢复电脑授权…" << true;
        QTest::newRow("resumable but offline") << "offline"
                                               << "电脑离线，连接后自动恢复有效授权…" << true;
    }
    void waitingScreens()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        QFETCH(bool, lockButton);
        if (situation == "disconnected")
            harness->access->setUnlocked("d1", false);
        else
            harness->access->suspend("d1");
        if (situation == "offline")
            harness->account->devices[0].insert("online", false);
        if (situation == "resuming") {
            harness->service->onCommand(
                "pinResume", [](const QJsonObject &) { return std::optional(FakeService::Reply::held()); });
        }
        Store *store = harness->makeStore();
        QVERIFY(harness->signIn(store, {}));
        auto view = viewFor(store, "d1");
        if (situation == "disconnected") {
            QVERIFY(view->showsForm());
            harness->service->onHttp("/api/me", [](const FakeService::HttpRequest &) {
                return std::optional(FakeService::HttpReply::json({{"error", "服务维护中"}}, 503));
            });
            harness->service->dropConnections();
            QTRY_VERIFY(!store->connected());
        }
        QVERIFY(!view->showsForm());
        QCOMPARE(text(view.get(), "pin.waitingText"), message);
        QCOMPARE(shown(view.get(), "pin.lock"), lockButton);
        screenshot(view.get(), "waiting-" + situation);

        if (lockButton) {
            QTest::mouseClick(part<QPushButton>(view.get(), "pin.lock"), Qt::LeftButton);
            QTRY_COMPARE(harness->service->messages("pinLock").size(), 1);
            QVERIFY(store->restoringAccess().isEmpty());
            QVERIFY(!store->isUnlocked(QString("d1")));
        }
    }

    void knowledgeGateOpensWithTheGuardsPin()
    {
        harness->access->guardDevice = "d1";
        Store *store = signedIn();
        QVERIFY(store);
        int built = 0;
        ProtectedKnowledgeView gate(store, [&] {
            ++built;
            return new QLabel("技能与上下文");
        });
        gate.resize(560, 460);
        QVERIFY(gate.message() == "正在确认资料保护…");
        gate.show();
        QTRY_VERIFY(gate.unlockView());
        QCOMPARE(gate.guardDevice(), QString("d1"));
        QVERIFY(!gate.content());
        screenshot(&gate, "gate-locked");

        typing::text(field(gate.unlockView()), "1234");
        QTest::keyClick(field(gate.unlockView()), Qt::Key_Return);
        QTRY_VERIFY(gate.content());
        QCOMPARE(built, 1);
        QCOMPARE(qobject_cast<QLabel *>(gate.content())->text(), QString("技能与上下文"));
        QTRY_VERIFY(!gate.unlockView());

        // A lock of the guard computer closes the library at once.
        auto locking = probe(store->lock("d1"));
        QVERIFY(!gate.content());
        QVERIFY(gate.unlockView());
        QTRY_VERIFY(locking->done);
    }

    void knowledgeGateOfAnUnlockedGuardShowsTheContent()
    {
        harness->access->guardDevice = "d1";
        Store *store = signedIn();
        QVERIFY(store);
        auto unlocking = probe(store->unlock("d1", "1234"));
        QTRY_VERIFY(unlocking->done);
        QVERIFY(unlocking->succeeded);
        int built = 0;
        ProtectedKnowledgeView gate(store, [&] {
            ++built;
            return new QLabel("技能与上下文");
        });
        gate.show();
        QTRY_VERIFY(gate.content());
        QVERIFY(!gate.unlockView());
        QCOMPARE(built, 1);

        // Another computer's lock renews the security revision: the content is built anew.
        auto other = probe(store->unlock("d2", "1234"));
        QTRY_VERIFY(other->done);
        harness->access->pushLocked("d2");
        QTRY_COMPARE(built, 2);
        QVERIFY(gate.content());
    }

    void knowledgeGateShieldFollowsThePalette()
    {
        Store *store = signedIn();
        QVERIFY(store);
        QWidget window;
        auto *gate =
            hosted(window, new ProtectedKnowledgeView(store, [] { return new QLabel("技能与上下文"); }));
        window.resize(560, 460);
        window.show();
        const QLabel *symbol = part<QLabel>(gate, "knowledgeGate.symbol");
        QVERIFY(ink(symbol->pixmap()).lightness() < 128);
        useScheme(Theme::Scheme::Dark);
        QTRY_VERIFY(ink(symbol->pixmap()).lightness() > 128);
        screenshot(&window, "gate-dark");
    }

    void knowledgeGateWithoutAGuardOrWithAFailedCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no guard named") << 200 << "请先在电脑本机客户端设置 4 位 PIN，保护技能与上下文。";
        QTest::newRow("check failed") << 500 << "安全信息暂时无法读取";
    }
    void knowledgeGateWithoutAGuardOrWithAFailedCheck()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        harness->access->guardDevice = status == 200 ? QString() : QString("d1");
        Store *store = signedIn();
        QVERIFY(store);
        auto unlocking = probe(store->unlock("d2", "1234"));
        QTRY_VERIFY(unlocking->done);
        ProtectedKnowledgeView gate(store, [] { return new QLabel("技能与上下文"); });
        gate.resize(560, 460);
        gate.show();
        if (status != 200) {
            // A guard known from an earlier check is forgotten when the next check fails.
            QTRY_COMPARE(gate.guardDevice(), QString("d1"));
            harness->access->securityStatus = status;
            harness->access->pushLocked("d2");
        }
        QTRY_COMPARE(gate.message(), message);
        QCOMPARE(gate.guardDevice(), QString());
        QVERIFY(!gate.unlockView());
        QVERIFY(!gate.content());
        screenshot(&gate, status == 200 ? "gate-no-guard" : "gate-failed");
    }
};

QTEST_MAIN(TestPinViews)
#include "tst_pinviews.moc"
