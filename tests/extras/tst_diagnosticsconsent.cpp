/*
 * Runs the diagnostics consent gate, the consent form inside it and the settings sheet against
 * real ini files. A test first puts a consent record, a malformed one or none into a file of its
 * own, then builds a Diagnostics on that file and a gate or sheet on the Diagnostics. Clicks and
 * key presses drive the widgets, and the outcome is read both from the Diagnostics object and from
 * the file itself. Upload bodies end up in a list instead of on the network, and links end up in a
 * UrlCatcher instead of a browser.
 */
#include "extras/views/DiagnosticsConsent.h"
#include "relay/Diagnostics.h"
#include "support/PreviewFixtures.h"
#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Takes the addresses QDesktopServices would hand to the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // The list is borrowed, so it has to be declared before the catcher and outlive it.
    explicit UrlCatcher(QList<QUrl> *opened) : m_opened(opened) {}

public Q_SLOTS:
    // QDesktopServices calls this slot by the name given to setUrlHandler, so renaming it means
    // changing the string "open" there too.
    void open(const QUrl &url) { m_opened->append(url); }

private:
    QList<QUrl> *m_opened;
};

class TestDiagnosticsConsent : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Gives each settings file a new name in the shared folder (consent-1.ini, consent-2.ini and
    // so on), so a record stored by one data row can't reach the next.
    int m_serial = 0;
    // Filled by the sender of every recorder() and not cleared between tests: an emptiness check
    // covers everything sent so far in the run.
    QList<QByteArray> m_uploads;

    // An invalid QVariant, which is what {} gives, stands for a user who was never asked: only a
    // file name is returned and nothing is written.
    QString settingsWith(const QVariant &record)
    {
        const QString file = m_dir.filePath(QStringLiteral("consent-%1.ini").arg(++m_serial));
        if (record.isValid()) {
            // Lives only in this block. Its destructor writes the record out, so the file is
            // complete before a Diagnostics opens it.
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(Diagnostics::consentKey, record);
        }
        return file;
    }

    // The second argument takes the place of the network: it drops the request and keeps the body.
    // It captures this, so the Diagnostics must not outlive the test object.
    std::unique_ptr<Diagnostics> recorder(const QString &file)
    {
        return std::make_unique<Diagnostics>(
            file, [this](const QNetworkRequest &, const QByteArray &body) { m_uploads << body; });
    }

    // Both values are QVariants so that a row can store the wrong type on purpose, such as 0 or
    // "no" where a bool belongs.
    static QVariantMap record(const QVariant &version, const QVariant &enabled)
    {
        return {{QStringLiteral("policyVersion"), version}, {QStringLiteral("enabled"), enabled}};
    }

    // The consent record as the settings file keeps it: plain keys under its group.
    static QVariantMap storedRecord(const QString &file)
    {
        // Reads the file through its own QSettings instead of asking Diagnostics, so a choice held
        // only in memory would show up as missing.
        QSettings settings(file, QSettings::IniFormat);
        QVariantMap record;
        settings.beginGroup(Diagnostics::consentKey);
        for (const QString &key : settings.childKeys())
            record.insert(key, settings.value(key));
        settings.endGroup();
        // settingsWith stores the record as one map under the key itself, which childKeys() inside
        // the group doesn't list. Such a value is reported as an extra entry, so isEmpty() can't
        // overlook it. The test has to come after endGroup(), or the key would be looked up inside
        // its own group.
        if (settings.contains(Diagnostics::consentKey))
            record.insert(QStringLiteral("legacy blob"), true);
        return record;
    }

    // Every wrapped text shows all its lines: its height is what its width needs.
    static void verifyNothingCut(QWidget *root)
    {
        for (QLabel *label : root->findChildren<QLabel *>()) {
            if (!label->isVisible() || !label->wordWrap())
                continue;
            // A failure here returns from this helper only: the test is marked as failed, but the
            // caller carries on with its next line.
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        }
    }

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qApp, Theme::Scheme::Light); }

    // Only a record with the current policy version and a real bool counts as an answer. Every
    // other row expects the form, with its switch at the preset "on".
    void gateFollowsStoredRecord_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("showsContent");
        QTest::addColumn<bool>("switchOn");

        QTest::newRow("nothing stored") << QVariant() << false << true;
        QTest::newRow("current, off") << QVariant(record(Diagnostics::policyVersion, false)) << true << false;
        QTest::newRow("current, on") << QVariant(record(Diagnostics::policyVersion, true)) << true << true;
        // The stored answer is off, yet the form is expected to start on: an answer to an earlier
        // policy isn't carried over as the preset.
        QTest::newRow("earlier policy")
            << QVariant(record(QStringLiteral("2025-01-01"), false)) << false << true;
        // Read loosely as a bool, 0 would mean "off" and open the content. The row expects the
        // form instead, so the type of the value matters too.
        QTest::newRow("enabled as number")
            << QVariant(record(Diagnostics::policyVersion, 0)) << false << true;
        QTest::newRow("enabled as word")
            << QVariant(record(Diagnostics::policyVersion, QStringLiteral("no"))) << false << true;
        QTest::newRow("record is text") << QVariant(QStringLiteral("yes")) << false << true;
    }

    // Nothing is clicked here, so what the gate and the sheet show follows from the stored record
    // alone.
    void gateFollowsStoredRecord()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, showsContent);
        QFETCH(bool, switchOn);
        auto diagnostics = recorder(settingsWith(stored));
        auto *content = new QLabel(QStringLiteral("登录页"));
        DiagnosticsConsentGate gate(diagnostics.get(), content);
        gate.resize(1000, 700);
        // Has to come before the checks: a child's isVisible() is false in every row until its
        // window is shown.
        gate.show();
        QCOMPARE(gate.showsContent(), showsContent);
        QCOMPARE(content->isVisible(), showsContent);
        // A saved choice stands: no form is built behind the content.
        QCOMPARE(!gate.consentView(), showsContent);
        // The comparison above has just established that consentView() is not null in these rows,
        // so it can be used here.
        if (!showsContent) {
            QCOMPARE(gate.consentView()->shareSwitch()->isChecked(), switchOn);
            verifyNothingCut(&gate);
            gate.grab().save(QDir::temp().filePath(QStringLiteral("orvane-consent.png")));
        }
        // The settings sheet shows the stored choice.
        DiagnosticSettingsView settings(diagnostics.get());
        // The form's preset is not a stored choice. With nothing stored the form's switch is on,
        // but the sheet gives false && true = off; only "current, on" gives on.
        QCOMPARE(settings.shareSwitch()->isChecked(), showsContent && switchOn);
    }

    // The switch moves only the selection; the button stores it and opens the content at once.
    void savingTheChoice_data()
    {
        // The form starts on, so an odd number of clicks ends off: 5 clicks store false, 2 clicks
        // store true.
        QTest::addColumn<int>("toggles");
        QTest::addColumn<bool>("stored");
        QTest::newRow("kept on") << 0 << true;
        QTest::newRow("switched off") << 1 << false;
        QTest::newRow("off and on again") << 2 << true;
        QTest::newRow("many moves, off") << 5 << false;
    }

    void savingTheChoice()
    {
        QFETCH(int, toggles);
        QFETCH(bool, stored);
        const QString file = settingsWith({});
        auto diagnostics = recorder(file);
        auto *content = new QLabel(QStringLiteral("登录页"));
        DiagnosticsConsentGate gate(diagnostics.get(), content);
        gate.show();
        for (int i = 0; i < toggles; ++i)
            gate.consentView()->shareSwitch()->click();
        // Checked between the last toggle and the confirm click. A switch that wrote its position
        // straight away would fail here, in the rows that toggle it.
        QVERIFY(storedRecord(file).isEmpty());
        QVERIFY(!gate.showsContent());
        QCOMPARE(gate.consentView()->confirmButton()->objectName(), QStringLiteral("diagnostics.confirm"));
        gate.consentView()->confirmButton()->click();
        // Checked without waiting, so the gate has to change over before click() returns.
        QVERIFY(gate.showsContent());
        QVERIFY(content->isVisible());
        // The object's answer and the file's are checked separately, since either could be right
        // without the other.
        QCOMPARE(diagnostics->enabled(), stored);
        const QVariantMap saved = storedRecord(file);
        QCOMPARE(saved.value(QStringLiteral("policyVersion")).toString(), Diagnostics::policyVersion);
        QCOMPARE(saved.value(QStringLiteral("enabled")).toBool(), stored);
        // Also holds in the rows that end with sharing on: storing the choice doesn't itself hand
        // anything to the sender.
        QVERIFY(m_uploads.isEmpty());
    }

    // Unlike the consent form, the sheet has no confirming step: a single click must already
    // change both the Diagnostics and the file.
    void settingsSwitchStoresEachChange()
    {
        const QString file = settingsWith(record(Diagnostics::policyVersion, true));
        auto diagnostics = recorder(file);
        auto *sheet = new DiagnosticSettingsView(diagnostics.get());
        sheet->show();
        QVERIFY(sheet->shareSwitch()->isChecked());
        verifyNothingCut(sheet);
        sheet->grab().save(QDir::temp().filePath(QStringLiteral("orvane-privacy-settings.png")));
        sheet->shareSwitch()->click();
        QCOMPARE(diagnostics->enabled(), false);
        QCOMPARE(storedRecord(file).value(QStringLiteral("enabled")).toBool(), false);
        // "完成" keeps the last position, already stored.
        QSignalSpy rejected(sheet, &QDialog::rejected);
        // Escape rejects the dialog, which elsewhere often means undoing. Here the off position
        // has to survive it. The spy must exist before the key is sent.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(diagnostics->enabled(), false);
        delete sheet;
    }

    // The form from the keyboard: Tab goes down it as it reads, the switch, "隐私说明" (one stop,
    // a link a screen reader finds in focus, opened by Return) and "保存选择并继续", which shows
    // the focus ring every other button has.
    void keyboardReadsTheFormInOrder()
    {
        // Installed before the gate is shown, because the ring is expected on the first focused
        // button without any key press.
        FocusRing *ring = FocusRing::install(qApp);
        auto diagnostics = recorder(settingsWith({}));
        auto *content = new QLabel(QStringLiteral("登录页"));
        DiagnosticsConsentGate gate(diagnostics.get(), content);
        gate.resize(900, 600);
        gate.show();
        QApplication::setActiveWindow(&gate);
        // Focus belongs to the active window; until the gate is active, focusWidget() would not be
        // one of its widgets.
        QVERIFY(QTest::qWaitForWindowActive(&gate));
        DiagnosticsConsentView *form = gate.consentView();
        // The form opens on its confirm button, although the switch comes first in the Tab order.
        QTRY_COMPARE(QApplication::focusWidget(), form->confirmButton());
        // The button the form opens on is ringed from the start, before any Tab.
        QTRY_COMPARE(ring->target(), form->confirmButton());

        // Describes the focus as a screen reader would find it, role first and then name. It gives
        // "-" when nothing has focus or the interface doesn't report itself focused, and an
        // unexpected role appears as its number, so a failed comparison shows which stop went
        // wrong.
        const auto name = [] {
            QWidget *focus = QApplication::focusWidget();
            QAccessibleInterface *iface = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
            if (!iface || !iface->state().focused)
                return QStringLiteral("-");
            const QString role = iface->role() == QAccessible::Link       ? QStringLiteral("link")
                                 : iface->role() == QAccessible::CheckBox ? QStringLiteral("check box")
                                 : iface->role() == QAccessible::Button   ? QStringLiteral("button")
                                                                          : QString::number(iface->role());
            return role + QStringLiteral(" ") + iface->text(QAccessible::Name);
        };
        // Moves to the top of the form by hand, since it opened on the button at the bottom.
        form->shareSwitch()->setFocus(Qt::TabFocusReason);
        QStringList path{name()};
        // Three Tabs give four names: switch, link, button, switch. The last one proves that the
        // order wraps and that no further stop lies in between.
        for (int i = 0; i < 3; ++i) {
            // The receiver is looked up anew each time, since the previous Tab has moved the
            // focus.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            path << name();
        }
        QCOMPARE(path, (QStringList{QStringLiteral("check box 分享匿名技术诊断"),
                                    QStringLiteral("link 隐私说明"), QStringLiteral("button 保存选择并继续"),
                                    QStringLiteral("check box 分享匿名技术诊断")}));
        // And back up.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        // The walk ended on the switch, so the first step back wraps to the button and the second
        // reaches the link.
        QCOMPARE(name(), QStringLiteral("button 保存选择并继续"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(name(), QStringLiteral("link 隐私说明"));
        // Return on the link opens the privacy page.
        // Caught by the page's own scheme: the origin is configured at build time, and the local
        // service's is http.
        QList<QUrl> opened;
        UrlCatcher catcher(&opened);
        const QString scheme = DiagnosticsLinks::privacyPage().scheme();
        // From here until unsetUrlHandler, addresses with this scheme go to the catcher and no
        // browser starts.
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Removed before the comparison, which returns from the test on failure and would
        // otherwise leave a destroyed catcher registered.
        QDesktopServices::unsetUrlHandler(scheme);
        // Comparing the whole list also rules out a second opening from the same key press.
        QCOMPARE(opened, QList<QUrl>{DiagnosticsLinks::privacyPage()});

        // The button reached from the keyboard is ringed like any other.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->confirmButton());
        QTRY_COMPARE(ring->target(), form->confirmButton());
        // Mapped into the gate's coordinates, the ones the overlay's geometry is compared in.
        const QRect button(form->confirmButton()->mapTo(&gate, QPoint(0, 0)), form->confirmButton()->size());
        QVERIFY(ring->overlay()->geometry().contains(button));
        // Together with the line above: the overlay covers the button and is larger than it, so
        // there is room for a ring outside the button's edge.
        QVERIFY(ring->overlay()->geometry() != button);
        QVERIFY(PreviewFixtures::saveLightAndDark(&gate, QStringLiteral("orvane-consent-focus")));
        // The settings sheet's link is one stop too, after its switch.
        DiagnosticSettingsView sheet(diagnostics.get());
        sheet.show();
        QApplication::setActiveWindow(&sheet);
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        // The sheet opens on its switch, unlike the form, so one Tab reaches the link and a second
        // one "完成".
        QTRY_COMPARE(QApplication::focusWidget(), sheet.shareSwitch());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(name(), QStringLiteral("link 隐私说明"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(name(), QStringLiteral("button 完成"));
    }

    void privacyLinkPointsAtTheServiceOrigin()
    {
        const QUrl page = DiagnosticsLinks::privacyPage();
        QCOMPARE(page.path(), QStringLiteral("/privacy.html"));
        // With the path removed from both sides, scheme, host and port remain to be compared, so a
        // trailing slash in ORVANE_ORIGIN makes no difference.
        QCOMPARE(page.adjusted(QUrl::RemovePath),
                 QUrl(QStringLiteral(ORVANE_ORIGIN)).adjusted(QUrl::RemovePath));
    }
};

// Supplies main() with a QApplication. The moc include that follows is needed because classes with
// Q_OBJECT are defined in this source file.
QTEST_MAIN(TestDiagnosticsConsent)
#include "tst_diagnosticsconsent.moc"
