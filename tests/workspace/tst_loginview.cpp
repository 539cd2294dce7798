/*
 * Tests the login form against a harness store: when its buttons are enabled, which request a
 * submit sends, and what stays in the fields afterwards. Each test builds its own harness, store
 * and view, fills the fields through type() and clicks or presses Return. The view answers to the
 * store's busy state, notice and authentication, so many checks read both sides and compare them.
 * The colour scheme belongs to the whole application, so a test that changes it puts the light one
 * back for those that follow.
 */
#include "store/Store.h"
#include "support/Barrier.h"
#include "support/PreviewFixtures.h"
#include "support/StoreHarness.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "workspace/LoginView.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestLoginView : public QObject
{
    Q_OBJECT

    static void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->setText(text);
    }

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qApp, Theme::Scheme::Light); }

    void primaryEnabling_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("invitation");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("empty") << ""
                               << "" << false << "" << false;
        QTest::newRow("name only") << "林岚"
                                   << "" << false << "" << false;
        QTest::newRow("password only") << ""
                                       << "secret" << false << "" << false;
        QTest::newRow("both") << "林岚"
                              << "secret" << false << "" << true;
        // Name and password are not trimmed: one space is enough to count as filled.
        QTest::newRow("spaces count as filled") << "  "
                                                << " " << false << "" << true;
        QTest::newRow("register without code") << "林岚"
                                               << "secret" << true << "" << false;
        // The invitation code is judged without its surrounding white space, so spaces, a line
        // break and a tab amount to no code.
        QTest::newRow("register code of spaces") << "林岚"
                                                 << "secret" << true << " \n\t " << false;
        QTest::newRow("register with code") << "林岚"
                                            << "secret" << true << " INVITE-7 " << true;
        // The same blank code that would hold back a registration has no say while signing in.
        QTest::newRow("code ignored when signing in") << "林岚"
                                                      << "secret" << false << " " << true;
    }

    void primaryEnabling()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(bool, registering);
        QFETCH(QString, invitation);
        QFETCH(bool, enabled);
        StoreHarness harness;
        Store *store = harness.makeStore();
        LoginView view(store);
        // The form starts in sign-in mode; one click on the mode button turns it into
        // registration.
        if (registering)
            view.modeButton()->click();
        QCOMPARE(view.registering(), registering);
        // isVisibleTo asks whether the field would show if the view did. The view is never shown
        // in this test, so isVisible() would be false in both modes.
        QCOMPARE(view.invitationField()->isVisibleTo(&view), registering);
        QCOMPARE(view.primaryButton()->text(),
                 registering ? QStringLiteral("注册并继续") : QStringLiteral("继续"));
        QCOMPARE(view.modeButton()->text(),
                 registering ? QStringLiteral("已有账号？登录") : QStringLiteral("创建账号"));
        type(view.nameField(), name);
        type(view.passwordField(), password);
        // The code is set in both modes, even while its field is hidden, so the row "code ignored
        // when signing in" really has one in the form.
        type(view.invitationField(), invitation);
        QCOMPARE(view.primaryButton()->isEnabled(), enabled);

        // Return in a field acts only while the button is enabled.
        QTest::keyClick(view.passwordField(), Qt::Key_Return);
        const QString endpoint = registering ? QStringLiteral("/api/register") : QStringLiteral("/api/login");
        if (enabled) {
            QTRY_COMPARE(harness.service->requests(endpoint).size(), 1);
            const QJsonObject body = harness.service->requests(endpoint).first().json();
            // Sent as typed; the invitation code only when registering (trimmed by the store).
            QCOMPARE(body.value(QStringLiteral("name")).toString(), name);
            QCOMPARE(body.value(QStringLiteral("password")).toString(), password);
            // In sign-in mode the key must be absent altogether, not sent with an empty value.
            QCOMPARE(body.contains(QStringLiteral("invitationCode")), registering);
        } else {
            // The absence of a request means something only once the store and the service have
            // settled, since a request could still be on its way.
            QVERIFY(barrier::settle(store, *harness.service));
            QVERIFY(harness.service->requests(endpoint).isEmpty());
        }
    }

    // Switches to registration, types a code, switches back and signs in, then returns to
    // registration. The code must not go out with the login, and it must be there again at the
    // end.
    void modeSwitchKeepsTheCode()
    {
        StoreHarness harness;
        LoginView view(harness.makeStore());
        view.modeButton()->click();
        type(view.invitationField(), QStringLiteral("INVITE-7"));
        view.modeButton()->click();
        QVERIFY(!view.invitationField()->isVisibleTo(&view));
        type(view.nameField(), harness.account->name);
        // A wrong password keeps the login from succeeding; a successful submit clears the code,
        // and the last check would then have nothing to find.
        type(view.passwordField(), QStringLiteral("wrong"));
        view.primaryButton()->click();
        QTRY_COMPARE(harness.service->requests(QStringLiteral("/api/login")).size(), 1);
        QVERIFY(!harness.service->requests(QStringLiteral("/api/login"))
                     .first()
                     .json()
                     .contains(QStringLiteral("invitationCode")));
        view.modeButton()->click();
        QCOMPARE(view.invitationField()->text(), QStringLiteral("INVITE-7"));
    }

    void failureKeepsEverythingAndShowsTheNotice()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        LoginView view(store);
        // The view gets a size and is shown so that the message label is laid out, which the
        // height check below depends on.
        view.resize(900, 640);
        view.show();
        type(view.nameField(), harness.account->name);
        type(view.passwordField(), QStringLiteral("不对的密码"));
        view.primaryButton()->click();
        // Busy: the primary and restore buttons wait, the spinner shows, the fields stay usable.
        QVERIFY(store->busy());
        QVERIFY(!view.primaryButton()->isEnabled());
        QVERIFY(!view.restoreButton()->isEnabled());
        QVERIFY(view.spinnerShown());
        QVERIFY(view.nameField()->isEnabled());
        QVERIFY(view.modeButton()->isEnabled());
        view.grab().save(QDir::temp().filePath(QStringLiteral("orvane-login-busy.png")));

        QTRY_VERIFY(!store->busy());
        QVERIFY(!store->authenticated());
        QCOMPARE(view.nameField()->text(), harness.account->name);
        QCOMPARE(view.passwordField()->text(), QStringLiteral("不对的密码"));
        // The store's notice must not be empty, or the comparison on the next line would hold for
        // two empty strings.
        QVERIFY(!view.messageLabel()->text().isEmpty());
        QCOMPARE(view.messageLabel()->text(), store->notice());
        QCOMPARE(view.messageLabel()->textFormat(), Qt::PlainText);
        // The label must be at least as tall as its text needs when wrapped at its present width;
        // otherwise the last lines of a long message would be cut off.
        QVERIFY(view.messageLabel()->height() >=
                view.messageLabel()->heightForWidth(view.messageLabel()->width()));
        QVERIFY(!view.spinnerShown());
        QVERIFY(view.primaryButton()->isEnabled());
        // A failed login reads as a failure: in the palette's red, not the grey of a hint.
        QCOMPARE(view.messageLabel()->palette().color(QPalette::WindowText),
                 Theme::color(QApplication::palette(), Theme::Role::Destructive));
        view.grab().save(QDir::temp().filePath(QStringLiteral("orvane-login-error.png")));
        // The label has to take up the new palette's red while the message is already showing, not
        // only when the next one arrives.
        Theme::apply(*qApp, Theme::Scheme::Dark);
        QCoreApplication::processEvents();
        QCOMPARE(view.messageLabel()->palette().color(QPalette::WindowText),
                 Theme::color(QApplication::palette(), Theme::Role::Destructive));
        view.grab().save(QDir::temp().filePath(QStringLiteral("orvane-login-error-dark.png")));
        // Back to the light scheme, because the palette is shared by the tests that run after this
        // one.
        Theme::apply(*qApp, Theme::Scheme::Light);
        QCoreApplication::processEvents();
    }

    void successClearsTheSecretsOnly()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        LoginView view(store);
        // Registration is used here because it fills both secrets, the password and the invitation
        // code.
        view.modeButton()->click();
        type(view.nameField(), QStringLiteral("新用户"));
        type(view.passwordField(), QStringLiteral("新密码"));
        type(view.invitationField(), QStringLiteral(" INVITE-7\n"));
        view.primaryButton()->click();
        QTRY_VERIFY(store->authenticated());
        // The name stays, so the same person need not type it again.
        QCOMPARE(view.nameField()->text(), QStringLiteral("新用户"));
        // Both secrets are gone as soon as the store counts as authenticated; no further wait is
        // needed.
        QCOMPARE(view.passwordField()->text(), QString());
        QCOMPARE(view.invitationField()->text(), QString());
    }

    // A login the view did not start (the launch line) leaves the form alone.
    void foreignLoginLeavesTheForm()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        LoginView view(store);
        type(view.passwordField(), QStringLiteral("typed"));
        // The harness signs in without the form's buttons. The store ends up authenticated just as
        // in the test before, yet the password typed here must stay, so the view has to tell its
        // own submits from those of others.
        QVERIFY(harness.logIn(store));
        QCOMPARE(view.passwordField()->text(), QStringLiteral("typed"));
    }

    void restoreButtonRestores()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        LoginView view(store);
        QCOMPARE(view.restoreButton()->text(), QStringLiteral("恢复已保存的登录"));
        view.restoreButton()->click();
        // The button is disabled within the click itself, so a second click cannot start another
        // restore meanwhile.
        QVERIFY(!view.restoreButton()->isEnabled());
        QTRY_VERIFY(!store->busy());
        QVERIFY(view.restoreButton()->isEnabled());
        // The result appears in the same label as a login failure; only its colour role tells the
        // two apart.
        QCOMPARE(view.messageLabel()->text(), store->notice());
        // Nothing saved is a hint, not a failure of the user's.
        QCOMPARE(view.messageLabel()->palette().color(QPalette::WindowText),
                 Theme::color(QApplication::palette(), Theme::Role::Secondary));
    }

    // While the start restores a saved session the form waits: its spinner turns and a line says
    // what it waits for (a notification to screen readers, which hear it as it shows); its buttons
    // wait while its fields and the mode switch stay usable, taking clicks but not the keyboard a
    // window hands out as it becomes active; what was typed stays.
    void waitingFormSaysSoAndKeepsItsFields()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        LoginView view(store);
        view.resize(720, 560);
        // The name is entered before the wait begins, so the end of the test can show that it
        // outlived it.
        type(view.nameField(), QStringLiteral("林晓"));
        view.setWaiting(true);
        QVERIFY(view.spinnerShown());
        // isHidden reads the line's own state and so works although the view has not been shown.
        QVERIFY(!view.waitingLine()->isHidden());
        QAccessibleInterface *line = QAccessible::queryAccessibleInterface(view.waitingLine());
        QCOMPARE(line->role(), QAccessible::Notification);
        QCOMPARE(line->text(QAccessible::Name), QStringLiteral("正在恢复已保存的登录…"));
        // The mode button is listed with the fields because it stays usable too, and the
        // invitation field is checked although sign-in mode does not show it.
        const QList<QWidget *> fields{view.nameField(), view.passwordField(), view.invitationField(),
                                      view.modeButton()};
        for (QWidget *input : fields) {
            QVERIFY2(input->isEnabled(), input->metaObject()->className());
            // ClickFocus takes the focus from the mouse only. With StrongFocus, which comes back
            // after the wait, the Tab key reaches the control as well.
            QCOMPARE(input->focusPolicy(), Qt::ClickFocus);
        }
        QVERIFY(!view.primaryButton()->isEnabled());
        QVERIFY(!view.restoreButton()->isEnabled());
        type(view.passwordField(), QStringLiteral("mima"));
        // Name and password are both filled now, which would normally enable the button, so it is
        // the wait alone that holds it back.
        QVERIFY(!view.primaryButton()->isEnabled());
        QVERIFY(PreviewFixtures::saveLightAndDark(&view, QStringLiteral("login-waiting")));
        view.setWaiting(false);
        QVERIFY(!view.spinnerShown());
        QVERIFY(view.waitingLine()->isHidden());
        for (QWidget *input : fields)
            QCOMPARE(input->focusPolicy(), Qt::StrongFocus);
        // Ending the wait has to work out the button's state afresh: the password was typed during
        // the wait and nothing is typed afterwards.
        QVERIFY(view.primaryButton()->isEnabled());
        QVERIFY(view.restoreButton()->isEnabled());
        QCOMPARE(view.nameField()->text(), QStringLiteral("林晓"));
    }

    // The message is read with the control the keyboard is on (else the account field, where it
    // goes), and moves only when a new message comes, never as the user types elsewhere.
    void messageIsReadWithTheFocusedControl()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        LoginView view(store);
        view.resize(720, 560);
        // Reads the description through the accessibility interface, the way a screen reader gets
        // it, while the checks on accessibleDescription() look at the widget's own property.
        const auto description = [](QWidget *w) {
            return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Description);
        };
        store->setNotice(QStringLiteral("请登录岚驿 AI 账号"));
        // The view is not shown yet and no control has the focus, so the account field carries the
        // message.
        QCOMPARE(description(view.nameField()), QStringLiteral("请登录岚驿 AI 账号"));
        view.show();
        // The checks that follow depend on which field has the keyboard, and a window has to be
        // active before one of its widgets holds the focus.
        QApplication::setActiveWindow(&view);
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.passwordField()->setFocus(Qt::TabFocusReason);
        store->setNotice(QStringLiteral("服务器没有响应，请检查网络或稍后重试"));
        QCOMPARE(description(view.passwordField()), QStringLiteral("服务器没有响应，请检查网络或稍后重试"));
        // The new message went to the password field, and the earlier one must have been taken off
        // the account field, or two fields would each read a message.
        QCOMPARE(view.nameField()->accessibleDescription(), QString());
        view.nameField()->setFocus(Qt::TabFocusReason);
        type(view.nameField(), QStringLiteral("林"));
        // Neither the change of focus nor the typing brings the message here; it stays with the
        // password field until the notice changes.
        QCOMPARE(view.nameField()->accessibleDescription(), QString());
        store->setNotice(QString());
        // An empty notice clears the description from the field that carried it, although the
        // focus has since moved on.
        QCOMPARE(view.passwordField()->accessibleDescription(), QString());
    }

    void markupInTheNoticeStaysText()
    {
        StoreHarness harness;
        Store *store = harness.makeStore();
        LoginView view(store);
        // Read as rich text, the tag would be taken for an image and vanish from the message. As
        // plain text it shows character by character, the same as the notice.
        store->setNotice(QStringLiteral("<img src=file:///etc/passwd>登录失败"));
        QCOMPARE(view.messageLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(view.messageLabel()->text(), store->notice());
    }
};

QTEST_MAIN(TestLoginView)
#include "tst_loginview.moc"
