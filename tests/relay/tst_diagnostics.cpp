/*
 * Checks a consent-gated recorder of diagnostic events against temporary settings files and a fake
 * sender, so nothing touches the network. The recorder is handed a lambda that turns an outgoing
 * request into a Sent entry in m_sent, and the cases compare that list with what they recorded.
 * Uploads leave from the event loop and not inside record(), so a case must let the loop run
 * before it looks at the list. Waiting times go through the durations scale, which is process-wide
 * state: a case that changes it has to put it back.
 */
#include "model/Durations.h"
#include "relay/Diagnostics.h"
#include "support/Barrier.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QRegularExpression>

using namespace std::chrono_literals;

namespace {

// One captured upload, reduced to the parts of the request that the cases compare.
struct Sent
{
    QUrl url;
    QByteArray contentType;
    // Parsed from the posted bytes. Bytes that are not a JSON object give an empty object, so the
    // key count and value checks fail on them.
    QJsonObject body;
};

} // namespace

class TestDiagnostics : public QObject
{
    Q_OBJECT

private:
    // Owns the settings files and deletes them with the test object; initTestCase() checks that it
    // could be created.
    QTemporaryDir m_dir;
    int m_files = 0;
    // Filled by the sender lambdas, which hold `this`, and emptied by init(), so sizes are counted
    // per data row.
    QList<Sent> m_sent;

    // The counter goes up before it is used, giving defaults-1.ini, defaults-2.ini and so on. A
    // new name per call keeps one case's stored consent out of the next.
    QString freshFile() { return m_dir.filePath(QStringLiteral("defaults-%1.ini").arg(++m_files)); }

    // Returns a recorder on which a choice has already been made. Passing false still counts as
    // consent given; it leaves recording switched off, which differs from never having chosen.
    std::unique_ptr<Diagnostics> consentedRecorder(bool enabled = true)
    {
        auto recorder = std::make_unique<Diagnostics>(freshFile(), [this](const QNetworkRequest &request,
                                                                          const QByteArray &body) {
            m_sent.append({request.url(), request.header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                           QJsonDocument::fromJson(body).object()});
        });
        recorder->setEnabled(enabled);
        return recorder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Shortens the waits for the whole run. The throttling case widens the scale for itself.
        durations::setScale(0.01);
    }
    // Qt Test runs this before every data row, not just once per test function.
    void init() { m_sent.clear(); }

    // A record counts only when its policy version is the current one and its enabled value is a
    // real boolean. Otherwise the recorder is unconsented and off, while the selection falls back
    // to true.
    void loadsConsentRecord_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("consented");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("selection");
        const auto record = [](QVariant version, QVariant enabled) {
            QVariantMap map{{QStringLiteral("policyVersion"), version}};
            // An invalid variant leaves the key out altogether, which is how the "enabled missing"
            // row is built.
            if (enabled.isValid())
                map.insert(QStringLiteral("enabled"), enabled);
            return QVariant(map);
        };
        QTest::newRow("missing") << QVariant() << false << false << true;
        QTest::newRow("current on") << record(QStringLiteral("2026-10-16"), true) << true << true << true;
        QTest::newRow("current off") << record(QStringLiteral("2026-10-16"), false) << true << false << false;
        QTest::newRow("older policy") << record(QStringLiteral("2025-01-01"), true) << false << false << true;
        QTest::newRow("enabled missing") << record(QStringLiteral("2026-10-16"), QVariant()) << false << false
                                         << true;
        // QVariant would convert 1 to true, so this row fails if the loader converts the value
        // instead of checking its type.
        QTest::newRow("enabled a number") << record(QStringLiteral("2026-10-16"), 1) << false << false << true;
        QTest::newRow("enabled other text") << record(QStringLiteral("2026-10-16"), QStringLiteral("yes")) << false
                                            << false << true;
        QTest::newRow("not a dictionary") << QVariant(QStringLiteral("2026-10-16")) << false << false << true;
    }
    void loadsConsentRecord()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, consented);
        QFETCH(bool, enabled);
        QFETCH(bool, selection);
        const QString file = freshFile();
        // For the "missing" row nothing is written, so the recorder starts from a file that does
        // not exist.
        if (stored.isValid()) {
            // QSettings writes its pending changes when destroyed, so the record is stored before
            // the recorder reads the file.
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(Diagnostics::consentKey, stored);
        }
        Diagnostics recorder(file);
        QCOMPARE(recorder.consented(), consented);
        QCOMPARE(recorder.enabled(), enabled);
        QCOMPARE(recorder.selection(), selection);
    }

    void setEnabledStoresConsentAndSurvivesReload()
    {
        const QString file = freshFile();
        {
            // The scope ends the first recorder before the second opens the same file, so the
            // second can know the choice only from storage.
            Diagnostics recorder(file);
            QSignalSpy changed(&recorder, &Diagnostics::changed);
            recorder.setEnabled(false);
            QCOMPARE(changed.count(), 1);
            QVERIFY(recorder.consented());
            QVERIFY(!recorder.enabled());
            QVERIFY(!recorder.selection());
        }
        Diagnostics reloaded(file);
        QVERIFY(reloaded.consented());
        QVERIFY(!reloaded.enabled());
    }

    // The settings file keeps the record as plain keys; a serialised dictionary left by an older
    // build is read once and rewritten.
    void consentIsStoredAsPlainKeys_data()
    {
        QTest::addColumn<bool>("legacyBlob");
        QTest::newRow("fresh choice") << false;
        QTest::newRow("legacy blob rewritten") << true;
    }
    void consentIsStoredAsPlainKeys()
    {
        QFETCH(bool, legacyBlob);
        const QString file = freshFile();
        if (legacyBlob) {
            QSettings settings(file, QSettings::IniFormat);
            settings.setValue(Diagnostics::consentKey,
                              QVariantMap{{QStringLiteral("policyVersion"), Diagnostics::policyVersion},
                                          {QStringLiteral("enabled"), false}});
        }
        {
            Diagnostics recorder(file);
            // The legacy row makes no choice here: constructing the recorder must be enough to
            // read the old record and rewrite it.
            if (!legacyBlob)
                recorder.setEnabled(false);
            QVERIFY(recorder.consented());
            QVERIFY(!recorder.enabled());
        }
        QFile ini(file);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(ini.readAll());
        // QSettings marks a value it had to serialise with @Variant in an INI file, so its absence
        // shows the dictionary is gone.
        QVERIFY2(!text.contains(QLatin1String("@Variant")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("[diagnosticsConsent]")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("policyVersion=2026-10-16")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("enabled=false")), qPrintable(text));
        Diagnostics reloaded(file);
        QVERIFY(reloaded.consented());
        QVERIFY(!reloaded.enabled());
    }

    void uploadsTheNineKeyDocument_data()
    {
        QTest::addColumn<QUrl>("origin");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QUrl>("target");
        // What should arrive, as opposed to what was recorded: an unlisted code becomes UNKNOWN,
        // and the duration is clamped to 0 through 600000. So -5 is sent as 0 and 900000 as
        // 600000.
        QTest::addColumn<QString>("sentCode");
        QTest::addColumn<qint64>("sentDuration");
        const QUrl root(QStringLiteral("https://svc.example/api/diagnostics"));
        QTest::newRow("plain") << QUrl(QStringLiteral("https://svc.example")) << "NONE" << qint64(120) << root
                               << "NONE" << qint64(120);
        QTest::newRow("unknown code") << QUrl(QStringLiteral("https://svc.example")) << "BOGUS" << qint64(0) << root
                                      << "UNKNOWN" << qint64(0);
        QTest::newRow("negative duration") << QUrl(QStringLiteral("https://svc.example")) << "NETWORK" << qint64(-5)
                                           << root << "NETWORK" << qint64(0);
        QTest::newRow("long duration") << QUrl(QStringLiteral("https://svc.example")) << "DENIED" << qint64(900000)
                                       << root << "DENIED" << qint64(600000);
        // Scheme, host and port are kept, while path, query and fragment give way to the fixed
        // upload path.
        QTest::newRow("origin path dropped") << QUrl(QStringLiteral("https://svc.example:8443/base/x?q=1#f"))
                                             << "NONE" << qint64(1)
                                             << QUrl(QStringLiteral("https://svc.example:8443/api/diagnostics"))
                                             << "NONE" << qint64(1);
    }
    void uploadsTheNineKeyDocument()
    {
        QFETCH(QUrl, origin);
        QFETCH(QString, errorCode);
        QFETCH(qint64, duration);
        QFETCH(QUrl, target);
        QFETCH(QString, sentCode);
        QFETCH(qint64, sentDuration);
        auto recorder = consentedRecorder();
        recorder->record(origin, QStringLiteral("request"), QStringLiteral("failure"), errorCode, duration);
        QTRY_COMPARE(m_sent.size(), 1);
        const Sent sent = m_sent.first();
        QCOMPARE(sent.url, target);
        QCOMPARE(sent.contentType, QByteArray("application/json"));
        // The checks here name nine keys, so an exact size of nine also rules out any extra field
        // slipping into the upload.
        QCOMPARE(sent.body.size(), 9);
        QCOMPARE(sent.body.value(QStringLiteral("schemaVersion")).toInt(), 1);
        QCOMPARE(sent.body.value(QStringLiteral("policyVersion")).toString(), QStringLiteral("2026-10-16"));
        QCOMPARE(sent.body.value(QStringLiteral("client")).toString(), QStringLiteral("linux"));
        QCOMPARE(sent.body.value(QStringLiteral("appVersion")).toString(),
                 Diagnostics::applicationVersion(QCoreApplication::applicationVersion()));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                    .match(sent.body.value(QStringLiteral("osVersion")).toString())
                    .hasMatch());
        QCOMPARE(sent.body.value(QStringLiteral("operation")).toString(), QStringLiteral("request"));
        QCOMPARE(sent.body.value(QStringLiteral("outcome")).toString(), QStringLiteral("failure"));
        QCOMPARE(sent.body.value(QStringLiteral("errorCode")).toString(), sentCode);
        // JSON numbers are read as doubles, which hold whole numbers of this size exactly.
        QCOMPARE(qint64(sent.body.value(QStringLiteral("durationMs")).toDouble()), sentDuration);
    }

    // A version passes with three dot-separated numeric parts. A part of four digits is accepted,
    // one of five is not, and whatever fails is replaced by 0.0.0 as a whole, not trimmed.
    void applicationVersionIsChecked_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("three parts") << "1.22.333" << "1.22.333";
        QTest::newRow("four digits") << "2026.1.9999" << "2026.1.9999";
        QTest::newRow("two parts") << "1.2" << "0.0.0";
        QTest::newRow("five digits") << "1.2.34567" << "0.0.0";
        QTest::newRow("suffix") << "1.2.3-beta" << "0.0.0";
        QTest::newRow("empty") << "" << "0.0.0";
    }
    void applicationVersionIsChecked()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, expected);
        QCOMPARE(Diagnostics::applicationVersion(candidate), expected);
    }

    void dropsEventsThatDoNotQualify_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QUrl>("origin");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("outcome");
        const QUrl good(QStringLiteral("https://svc.example"));
        QTest::newRow("not consented") << false << false << good << "request" << "success";
        QTest::newRow("consented but off") << true << false << good << "request" << "success";
        // A loopback address gets no exception from the https requirement.
        QTest::newRow("plain http") << true << true << QUrl(QStringLiteral("http://127.0.0.1:9")) << "request"
                                    << "success";
        QTest::newRow("user name") << true << true << QUrl(QStringLiteral("https://me@svc.example")) << "request"
                                   << "success";
        // The user name is empty here, so the password alone must be enough to refuse the origin.
        QTest::newRow("password") << true << true << QUrl(QStringLiteral("https://:pw@svc.example")) << "request"
                                  << "success";
        QTest::newRow("unknown operation") << true << true << good << "browse" << "success";
        QTest::newRow("unknown outcome") << true << true << good << "request" << "partial";
    }
    void dropsEventsThatDoNotQualify()
    {
        QFETCH(bool, consent);
        QFETCH(bool, enabled);
        QFETCH(QUrl, origin);
        QFETCH(QString, operation);
        QFETCH(QString, outcome);
        std::unique_ptr<Diagnostics> recorder;
        if (consent) {
            recorder = consentedRecorder(enabled);
        } else {
            // Built without setEnabled(), so no choice is stored. The sender still appends, so a
            // wrongly sent event would show up in the count.
            recorder = std::make_unique<Diagnostics>(
                freshFile(), [this](const QNetworkRequest &request, const QByteArray &) { m_sent.append({request.url(), {}, {}}); });
        }
        recorder->record(origin, operation, outcome, QStringLiteral("NONE"), 1);
        // A qualifying event afterwards still goes out, so the drop did not arm the throttle.
        if (consent && enabled) {
            // The operation differs from that of the dropped event, so the check below tells which
            // of the two was sent.
            recorder->record(QUrl(QStringLiteral("https://svc.example")), QStringLiteral("connect"),
                             QStringLiteral("success"), QStringLiteral("NONE"), 0);
            QTRY_COMPARE(m_sent.size(), 1);
            QCOMPARE(m_sent.first().body.value(QStringLiteral("operation")).toString(), QStringLiteral("connect"));
        } else {
            barrier::drain(); // an upload goes out from the event loop
            QCOMPARE(m_sent.size(), 0);
        }
    }

    void throttlesToOneEventPerThreeSeconds()
    {
        // A wider scale than the other cases so a loaded machine cannot stretch 1 s past 3 s.
        durations::setScale(0.2);
        // Qt Test macros return from the function on failure; the guard restores the scale on that
        // path too.
        const auto restore = qScopeGuard([] { durations::setScale(0.01); });
        auto recorder = consentedRecorder();
        const QUrl origin(QStringLiteral("https://svc.example"));
        const auto event = [&](qint64 duration) {
            recorder->record(origin, QStringLiteral("request"), QStringLiteral("success"), QStringLiteral("NONE"),
                             duration);
        };
        // The window opens inside event(1): `before` started ahead of it bounds its age from
        // above, `after` started behind it from below.
        QElapsedTimer before;
        QElapsedTimer after;
        before.start();
        event(1);
        after.start();
        // Time is what is tested here: the second event falls inside the window, the third after it.
        QTest::qWait(durations::scaledMs(1000ms));
        event(2);
        QVERIFY(before.elapsed() < durations::scaledMs(3000ms)); // the second really fell inside the window
        QTRY_COMPARE(m_sent.size(), 1);
        // The durations double as labels: 1 arriving alone shows that the second event neither
        // replaced the first nor joined it.
        QCOMPARE(m_sent.first().body.value(QStringLiteral("durationMs")).toInt(), 1);
        // Waits out the rest of the window plus 5 ms. If the scaled window is 600 ms and `after`
        // reads 210, the wait is 395 ms.
        QTest::qWait(int(durations::scaledMs(3000ms) - after.elapsed()) + 5);
        event(3);
        QTRY_COMPARE(m_sent.size(), 2);
        // Two uploads with 3 as the last mean event 2 was dropped for good, not held back until
        // the window ended.
        QCOMPARE(m_sent.last().body.value(QStringLiteral("durationMs")).toInt(), 3);
    }

    void disablingCancelsAWaitingUpload_data()
    {
        QTest::addColumn<bool>("newValue");
        QTest::newRow("off") << false;
        QTest::newRow("on again") << true;
    }
    // Calling setEnabled() discards a waiting upload whichever value it is given, so an event
    // recorded under the earlier choice does not go out under the new one.
    void disablingCancelsAWaitingUpload()
    {
        QFETCH(bool, newValue);
        auto recorder = consentedRecorder();
        recorder->record(QUrl(QStringLiteral("https://svc.example")), QStringLiteral("request"),
                         QStringLiteral("success"), QStringLiteral("NONE"), 1);
        // Control has not returned to the event loop since record(), so the upload is still
        // waiting at this point.
        recorder->setEnabled(newValue);
        barrier::drain();
        QCOMPARE(m_sent.size(), 0);
    }

    // The selection is a choice not yet confirmed: changing it signals once, repeating the same
    // value is silent, and consent stays ungiven.
    void selectionIsPublished()
    {
        Diagnostics recorder(freshFile());
        QSignalSpy changed(&recorder, &Diagnostics::changed);
        recorder.setSelection(false);
        recorder.setSelection(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!recorder.selection());
        QVERIFY(!recorder.consented());
    }
};

// Creates a QCoreApplication, which supplies the event loop the uploads need without requiring a
// display.
QTEST_GUILESS_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
