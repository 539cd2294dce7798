/*
 * Runs the updater against a local test service and checks what the user sees, what reaches the
 * network and what is left on disk. A fresh service and temporary folder are set up before a test
 * function runs, and the installer, quit and relaunch hand-offs are replaced by lambdas that
 * record their calls in the fixture. A flow test first sets what the service will answer, then
 * starts a check and lets the event loop carry the updater from stage to stage, since checks and
 * downloads finish asynchronously. The table-driven tests of feed parsing, version order, package
 * verification and the start rule call those functions directly, without the service.
 */
#include "extras/AppUpdates.h"
#include "extras/PackageVerifier.h"
#include "extras/ReleaseKey.h"
#include "extras/UpdateFeed.h"
#include "extras/Updater.h"
#include "extras/views/DownloadsView.h"
#include "extras/views/UpdateSettingsView.h"
#include "extras/views/UpdateWindow.h"
#include "model/Durations.h"
#include "model/RelayError.h"
#include "relay/Relay.h"
#include "support/Barrier.h"
#include "support/FakeDownloads.h"
#include "support/FakeService.h"
#include "support/FakeUpdates.h"
#include "support/Screenshot.h"
#include "ui/SheetHeader.h"
#include "ui/Theme.h"
#include "workspace/MainWindow.h"
#include "workspace/OrvaneApp.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using FakeUpdates::Flaw;
using Stage = Updater::Stage;

namespace {
// Requests recorded under this path are counted to tell whether a check went out, so it has to be
// the path the updater fetches.
const QString feedPath = QStringLiteral("/updates/orvaneai/linux/latest.json");

// Returns class names rather than a count, so a failed comparison shows which dialog was still
// open.
QStringList visibleDialogs()
{
    QStringList open;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(window) && window->isVisible())
            open.append(QString::fromLatin1(window->metaObject()->className()));
    return open;
}
} // namespace

// The signed update feed and its packages, the updater's flows against the test service (user
// checks, scheduled checks, downloads, verification, install hand-off and relaunch), when the
// controller starts, the update sheet and the updater's window.
class TestUpdates : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeService> service;
    // Holds the settings file, the package folder and the runtime folder. Updaters built within
    // one test share it, so stored choices carry over between them but not into the next test.
    std::unique_ptr<QTemporaryDir> dir;
    // Kept because init() points XDG_RUNTIME_DIR into a folder that cleanup() deletes.
    QByteArray savedRuntime;
    QStringList installed; // packages handed to the installer, with their bytes checked
    // Read while the installer call is running, because the updater removes an installed package
    // afterwards. Entries run parallel to installed; a package that cannot be opened adds an empty
    // one.
    QList<QByteArray> installedBytes;
    // Kept apart from installed, so a test can tell an install on quit from an install the user
    // asked for.
    QStringList quitInstalls;
    int relaunches = 0;
    // A snapshot taken inside the relaunch call. Looking after the flow has ended would not show
    // whether the dialogs closed before it or after it.
    QStringList dialogsAtRelaunch;
    QString installFailure; // the installer seam fails with this when set

    // Makes a new Relay without a parent on each call, so whoever uses the options has to see that
    // it gets an owner. The hand-offs capture this and write into the fixture's fields.
    Updater::Options options()
    {
        Updater::Options o;
        o.relay = new Relay(service->origin(), true);
        o.currentVersion = QStringLiteral("1.3.2");
        o.publicKey = FakeUpdates::testPublicKey();
        // The same path for the whole test, which is what lets a second updater read the choices
        // stored by a first one.
        o.settingsFile = dir->filePath(QStringLiteral("settings.ini"));
        o.packageFolder = dir->filePath(QStringLiteral("packages"));
        QDir().mkpath(o.packageFolder);
        o.install = [this](QString package) -> QCoro::Task<void> {
            installed.append(package);
            QFile file(package);
            installedBytes.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            // Thrown after the attempt is recorded, so a failed install still counts: one failure
            // followed by one success leaves two entries in installed.
            if (!installFailure.isEmpty())
                throw RelayError(installFailure);
            // Makes the lambda a coroutine, so the exception above travels through the returned
            // task to whoever awaits it instead of leaving the call itself.
            co_return;
        };
        // A plain call with nothing to await, so a test can check the record as soon as
        // applicationWillQuit() returns.
        o.installOnQuit = [this](const QString &package) { quitInstalls.append(package); };
        // Counts instead of starting a process. As the last step of a successful install, it is
        // also what the tests wait for before they look at the results.
        o.relaunch = [this] {
            ++relaunches;
            dialogsAtRelaunch = visibleDialogs();
        };
        return o;
    }

    // An updater with its relay as a child, started as from an installed package.
    std::unique_ptr<Updater> started()
    {
        Updater::Options o = options();
        // Taken before the options are moved from; afterwards o.relay should no longer be relied
        // on.
        Relay *relay = o.relay;
        auto updater = std::make_unique<Updater>(std::move(o));
        // Ties the relay's lifetime to the updater, so dropping the returned pointer frees both.
        relay->setParent(updater.get());
        updater->start();
        return updater;
    }

    // Hidden files are included so that a leftover with a dot name is noticed too. A folder that
    // does not exist gives an empty list, the same as an empty folder.
    QStringList files(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QString packages() const { return dir->filePath(QStringLiteral("packages")); }
    // The subfolder inside the runtime folder where downloads are looked for. init() creates just
    // its parent, so it may not exist when a test ends without a download.
    QString runtime() const { return dir->filePath(QStringLiteral("runtime/orvane")); }

private Q_SLOTS:
    // The runtime folder has to be saved here, before the first init() replaces it; reading it in
    // init() would pick up an earlier test's value from the second test on.
    void initTestCase()
    {
        Theme::apply(*qApp, Theme::Scheme::Light);
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    }
    void init()
    {
        // Some tests shrink the time scale, so it is set back on both sides of a test; a leftover
        // scale would make scheduled checks fire in the middle of an unrelated one.
        durations::setScale(1.0);
        service = std::make_unique<FakeService>();
        QVERIFY(service->listen());
        dir = std::make_unique<QTemporaryDir>();
        // Temporary downloads land in a runtime folder of this test alone.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir->filePath(QStringLiteral("runtime"))));
        QDir().mkpath(dir->filePath(QStringLiteral("runtime")));
        // Qt Test runs all functions and data rows on one object, so the records would otherwise
        // carry over from the row before.
        installed.clear();
        installedBytes.clear();
        quitInstalls.clear();
        relaunches = 0;
        dialogsAtRelaunch.clear();
        installFailure.clear();
    }
    void cleanup()
    {
        // Sheets go first, while the service and the folder they may still use exist. This also
        // clears sheets left open by a test that returned early on a failed check.
        Sheets::closeAll();
        service.reset();
        dir.reset();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        durations::setScale(1.0);
        Theme::apply(*qApp, Theme::Scheme::Light);
    }

    // Each bad field row changes one field of a feed that is otherwise good, so the expected error
    // can be traced to that field. An empty error means the feed is accepted.
    void feedRules_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const auto good = FakeUpdates::feed(FakeUpdates::release());
        // Works on a copy, so rows do not affect one another. An Undefined value removes the key,
        // which tests a missing field rather than a null one.
        const auto with = [&good](const char *key, const QJsonValue &value) {
            QJsonObject changed = good;
            if (value.isUndefined())
                changed.remove(QLatin1String(key));
            else
                changed.insert(QLatin1String(key), value);
            return QJsonDocument(changed).toJson();
        };
        // Two messages are told apart: a path that is well formed but leads outside the update
        // folder gets its own, other defects share the general one.
        const QString invalid = QStringLiteral("更新信息无效");
        const QString badPath = QStringLiteral("安装包地址无效");
        QTest::newRow("good") << QJsonDocument(good).toJson() << QString();
        QTest::newRow("notes may be absent") << with("notes", QJsonValue::Undefined) << QString();
        QTest::newRow("not JSON") << QByteArray("<html>502</html>") << invalid;
        QTest::newRow("array") << QByteArray("[]") << invalid;
        QTest::newRow("no version") << with("version", QJsonValue::Undefined) << invalid;
        QTest::newRow("version with a prefix") << with("version", "v1.4.0") << invalid;
        QTest::newRow("numeric version") << with("version", 1.4) << invalid;
        // A pattern that ends in $ would let this through, because $ also matches just before a
        // final line break. The hash and signature rows with a final line break guard the same
        // gap.
        QTest::newRow("version with a final line break") << with("version", "1.4.0\n") << invalid;
        QTest::newRow("size zero") << with("size", 0) << invalid;
        QTest::newRow("size as text") << with("size", "600000") << invalid;
        // A valid JSON number far beyond any 64-bit integer. Converting such a double to an
        // integer is undefined in C++, so the range has to be checked before the conversion.
        QTest::newRow("size 1e300") << with("size", 1e300) << invalid;
        QTest::newRow("fractional size") << with("size", 12.5) << invalid;
        // Four hex digits are 2 bytes, where a SHA-256 hash needs 64 digits for 32 bytes.
        QTest::newRow("short hash") << with("sha256", "abcd") << invalid;
        QTest::newRow("hash with a final line break")
            << with("sha256", QString(64, QLatin1Char('a')) + QLatin1Char('\n')) << invalid;
        QTest::newRow("signature not Base64") << with("signature", "***") << invalid;
        // The signature is read as strict Base64: one spelling per signature.
        const QString signature = good.value(QLatin1String("signature")).toString();
        // The next rows depend on this ending. A signature of 64 bytes is 21 groups of three and
        // one byte over, which gives 88 characters with two padding signs.
        QVERIFY(signature.endsWith(QLatin1String("==")));
        QString unusedBits = signature;
        // Changes the last character before the padding, at index 85 of 88. The final byte fills 8
        // of the 12 bits in its two characters, so the low 4 bits are unused and zero. Adding one,
        // such as Q to R, sets one of them while a lenient decoder would still return the same 64
        // bytes.
        unusedBits[unusedBits.size() - 3] = QChar(unusedBits.at(unusedBits.size() - 3).unicode() + 1);
        QTest::newRow("signature with unused bits set") << with("signature", unusedBits) << invalid;
        // Without the two padding signs 86 characters remain, which many decoders accept as the
        // same signature.
        QTest::newRow("signature without padding") << with("signature", signature.chopped(2)) << invalid;
        QTest::newRow("signature with a line break")
            << with("signature", signature.left(40) + QLatin1Char('\n') + signature.mid(40)) << invalid;
        QTest::newRow("signature with a final line break")
            << with("signature", signature + QLatin1Char('\n')) << invalid;
        // Correct Base64 that decodes to 32 bytes instead of 64, so the length must be checked
        // after decoding as well.
        QTest::newRow("signature too short")
            << with("signature", QString::fromLatin1(QByteArray(32, 'a').toBase64())) << invalid;
        QTest::newRow("path elsewhere") << with("path", "/downloads/orvane.deb") << badPath;
        // Starts with the right folder but resolves to /updates/api/me, so comparing the beginning
        // of the path is not enough.
        QTest::newRow("path with dot-dot") << with("path", "/updates/orvaneai/../api/me") << badPath;
        // The same escape in percent encoding: once decoded it leads to /updates/secret.deb. A
        // search for two literal dots would miss it.
        QTest::newRow("encoded dot-dot") << with("path", "/updates/orvaneai/%2E%2E/secret.deb") << badPath;
        QTest::newRow("other host") << with("path", "https://evil.example/updates/orvaneai/a.deb") << badPath;
        QTest::newRow("query") << with("path", "/updates/orvaneai/linux/a.deb?x") << badPath;
    }
    void feedRules()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QString thrown;
        // The comparisons inside run when parsing succeeds. If a bad feed is accepted, thrown
        // stays empty and the comparison after the block fails, so no separate check is needed.
        try {
            const UpdateFeed feed = UpdateFeed::parse(bytes);
            QCOMPARE(feed.size, 600'000);
            // Both fields hold decoded bytes, not text: 64 hex digits become 32 bytes and 88
            // Base64 characters become 64.
            QCOMPARE(feed.sha256.size(), 32);
            QCOMPARE(feed.signature.size(), 64);
        } catch (const std::exception &e) {
            thrown = describe(e);
        }
        QCOMPARE(thrown, error);
    }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        QTest::newRow("minor") << "1.4.0"
                               << "1.3.2" << true;
        QTest::newRow("equal") << "1.3.2"
                               << "1.3.2" << false;
        QTest::newRow("older") << "1.3.1"
                               << "1.3.2" << false;
        // Parts compare as numbers, so 10 is above 9. Compared as text, "1.10" would sort before
        // "1.9.9" and the update would never be offered.
        QTest::newRow("ten after nine") << "1.10"
                                        << "1.9.9" << true;
        // "1.3" is read as 1.3.0 and counts as equal, so the same release written shorter is not
        // offered again.
        QTest::newRow("missing part is zero") << "1.3"
                                              << "1.3.0" << false;
        // A running version that is not a number is never offered an update, however high the
        // candidate is.
        QTest::newRow("development build") << "9.9.9"
                                           << "开发版" << false;
    }
    void versionOrder()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(UpdateFeed::isNewer(candidate, current), newer);
    }

    // The rows also fix the order of the checks. A truncated package has a wrong hash too but
    // reports its size, and a changed byte breaks the signature too but reports the hash.
    void verifierRefusesWhatDoesNotMatch_data()
    {
        QTest::addColumn<int>("flaw");
        QTest::addColumn<QString>("error");
        QTest::newRow("good") << int(Flaw::None) << QString();
        QTest::newRow("other key") << int(Flaw::BadSignature) << QStringLiteral("安装包签名无效");
        QTest::newRow("larger") << int(Flaw::LargerThanAnnounced)
                                << QStringLiteral("安装包大小与更新信息不符");
        QTest::newRow("truncated") << int(Flaw::Truncated) << QStringLiteral("安装包大小与更新信息不符");
        QTest::newRow("hash") << int(Flaw::WrongHash) << QStringLiteral("安装包校验失败（SHA-256 不符）");
    }
    void verifierRefusesWhatDoesNotMatch()
    {
        QFETCH(int, flaw);
        QFETCH(QString, error);
        const auto release = FakeUpdates::release();
        UpdateFeed feed = UpdateFeed::parse(QJsonDocument(FakeUpdates::feed(release)).toJson());
        QByteArray bytes = release.package;
        switch (Flaw(flaw)) {
        case Flaw::BadSignature:
            // Bytes, size and hash still match the feed here, so the signature check is the one
            // that has to refuse the package.
            feed.signature = FakeUpdates::sign(release.package, true);
            break;
        case Flaw::LargerThanAnnounced:
            bytes.append('x');
            break;
        case Flaw::Truncated:
            bytes.chop(1);
            break;
        case Flaw::WrongHash:
            // Replaces one byte and keeps the length, so the size check passes and the hash check
            // is reached.
            bytes[10] = char(bytes.at(10) + 1);
            break;
        default:
            break;
        }
        const QString file = dir->filePath(QStringLiteral("package.deb"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closing flushes the buffered bytes to disk before the verifier opens the file by its
        // path.
        out.close();
        QString thrown;
        try {
            PackageVerifier::verify(file, feed, FakeUpdates::testPublicKey());
        } catch (const std::exception &e) {
            thrown = describe(e);
        }
        QCOMPARE(thrown, error);

        // The project's release key does not trust a test signature.
        if (Flaw(flaw) == Flaw::None) {
            try {
                PackageVerifier::verify(file, feed, ReleaseKey::publicKey());
                // QFAIL records the failure and returns from the test; it does not throw, so the
                // catch below cannot swallow it.
                QFAIL("a test signature passed under the release key");
            } catch (const std::exception &e) {
                QCOMPARE(describe(e), QStringLiteral("安装包签名无效"));
            }
            // A hash recomputed over tampered bytes still meets the signature.
            bytes[10] = char(bytes.at(10) + 1);
            // Opening for writing alone truncates the old file. The new content has the same
            // length and the feed gets its matching hash below, which leaves the signature as the
            // sole obstacle.
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
            out.close();
            feed.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
            try {
                PackageVerifier::verify(file, feed, FakeUpdates::testPublicKey());
                QFAIL("a tampered package passed");
            } catch (const std::exception &e) {
                QCOMPARE(describe(e), QStringLiteral("安装包签名无效"));
            }
        }
    }

    // Starting needs an executable folder equal to the install folder and no demo argument; the
    // rows vary one of these conditions at a time.
    void startsOnlyFromTheInstalledLayout_data()
    {
        QTest::addColumn<QString>("executableDir");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("start");
        QTest::newRow("installed") << "/usr/bin" << QStringList{"orvane"} << "/usr/bin" << true;
        QTest::newRow("installed, demo")
            << "/usr/bin" << QStringList{"orvane", "--demo"} << "/usr/bin" << false;
        QTest::newRow("build folder")
            << "/home/lin/orvane/build/src" << QStringList{"orvane"} << "/usr/bin" << false;
        // Folders are compared after tidying, so a trailing slash does not make the installed
        // program look like a foreign one.
        QTest::newRow("trailing slash") << "/usr/bin/" << QStringList{"orvane"} << "/usr/bin" << true;
        // "/usr/bin2" begins with "/usr/bin", so a plain prefix comparison would wrongly start the
        // updater here.
        QTest::newRow("sibling prefix") << "/usr/bin2" << QStringList{"orvane"} << "/usr/bin" << false;
        // With no known install folder nothing can match, and the updater stays off.
        QTest::newRow("no install folder") << "/usr/bin" << QStringList{"orvane"} << "" << false;
    }
    void startsOnlyFromTheInstalledLayout()
    {
        QFETCH(QString, executableDir);
        QFETCH(QStringList, arguments);
        QFETCH(QString, installed);
        QFETCH(bool, start);
        QCOMPARE(AppUpdates::shouldStart(executableDir, arguments, installed), start);
    }

    void buildFolderNeverChecks()
    {
        // This test runs from the build folder: the shared controller stays unstarted and the
        // menu command disabled, and no scheduled check ever reaches the network.
        durations::setScale(0.0001, 1.0);
        QVERIFY(!AppUpdates::shouldStart(QCoreApplication::applicationDirPath(), {},
                                         QStringLiteral(ORVANE_INSTALLED_BINDIR)));
        AppUpdates &shared = AppUpdates::shared();
        QVERIFY(!shared.updater()->isStarted());
        QVERIFY(!shared.canCheck());
        OrvaneApp app(&shared);
        QVERIFY(!app.window()->checkUpdatesAction()->isEnabled());
        // A disabled QAction ignores trigger(), so the stage checked next must still be Idle.
        app.window()->checkUpdatesAction()->trigger();
        QCOMPARE(shared.updater()->stage(), Stage::Idle);

        // The shared controller is not built from options(), so a second, unstarted one uses the
        // test service, where a stray request would be recorded. Both ways of asking for a check
        // are tried on it.
        AppUpdates unstarted(options(), false);
        unstarted.checkForUpdates();
        unstarted.updater()->checkInBackground();
        // Time is what is tested here: well past a scaled hour, a scheduled check would have gone out.
        QTest::qWait(50);
        QCOMPARE(unstarted.updater()->stage(), Stage::Idle);
        QVERIFY(service->requests().isEmpty());
    }

    // The action follows the stage: enabled while idle, disabled from the trigger until the check
    // ends, and enabled again once an update is found.
    void menuCommandFollowsAStartedUpdater()
    {
        AppUpdates updates(options(), true);
        OrvaneApp app(&updates);
        QVERIFY(updates.canCheck());
        QVERIFY(app.window()->checkUpdatesAction()->isEnabled());
        FakeUpdates::serve(*service, FakeUpdates::release());
        app.window()->checkUpdatesAction()->trigger();
        QVERIFY(!app.window()->checkUpdatesAction()->isEnabled()); // one flow at a time
        QTRY_COMPARE(updates.updater()->stage(), Stage::Found);
        QVERIFY(app.window()->checkUpdatesAction()->isEnabled());
        // The pointer is tested along with the visibility because the window may not exist yet
        // when the stage changes.
        QTRY_VERIFY(app.updateWindow() && app.updateWindow()->isVisible());
        QCOMPARE(app.updateWindow()->title(), QStringLiteral("发现新版本"));
    }

    void userCheckInstallsAVerifiedPackage()
    {
        const auto release = FakeUpdates::release(QStringLiteral("1.4.0"), 900'000);
        FakeUpdates::serve(*service, release);
        auto updater = started();
        // Built before the check starts, so the window follows the flow from its first stage.
        UpdateWindow window(updater.get());
        QSignalSpy relaunchSignal(updater.get(), &Updater::willRelaunch);

        updater->checkForUpdates();
        // The stage changes within the call itself. No events have been processed yet, so the
        // reply cannot have arrived and the checking title can be tested without a race.
        QCOMPARE(updater->stage(), Stage::Checking);
        QVERIFY(window.isVisible());
        QCOMPARE(window.title(), QStringLiteral("正在检查更新…"));
        QTRY_COMPARE(updater->stage(), Stage::Found);
        QCOMPARE(window.title(), QStringLiteral("发现新版本"));
        QVERIFY(window.body().contains(QStringLiteral("1.4.0")));
        QCOMPARE(window.notes()->toPlainText(), release.notes);
        QVERIFY(window.installButton()->isVisible() && window.laterButton()->isVisible());
        QVERIFY(updater->lastUpdateCheckDate().has_value());
        QVERIFY(service->requests(release.path).isEmpty()); // nothing is downloaded before "安装"

        window.installButton()->click();
        QCOMPARE(updater->stage(), Stage::Downloading);
        // Relaunching comes after the install, so once it is counted the records and folders below
        // are final.
        QTRY_COMPARE(relaunches, 1);
        QCOMPARE(installed.size(), 1);
        QVERIFY(installed.first().endsWith(QStringLiteral("orvane_1.4.0_amd64.deb")));
        QCOMPARE(installedBytes.first(), release.package);
        QCOMPARE(relaunchSignal.size(), 1);
        QCOMPARE(updater->received(), release.package.size());
        // The installed package is not kept, and no download is left in the runtime folder.
        QCOMPARE(files(packages()), QStringList());
        QCOMPARE(files(runtime()), QStringList());
        // The feed is fetched without a session cookie, so a check does not tie the request to a
        // signed-in user.
        QVERIFY(!service->requests(feedPath).first().hasHeader("Cookie"));
    }

    // These flaws pass the feed check and show up during or after the download. Hence the stage
    // first reaches Found, and the failure appears after the install is requested.
    void refusedPackages_data()
    {
        QTest::addColumn<int>("flaw");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bad signature") << int(Flaw::BadSignature) << QStringLiteral("安装包签名无效");
        // The text differs from the verifier's own size message for the same flaw: here the
        // download is cut off for exceeding the expected size, before the verifier sees a file.
        QTest::newRow("larger than announced")
            << int(Flaw::LargerThanAnnounced) << QStringLiteral("安装包大小超出预期");
        QTest::newRow("truncated") << int(Flaw::Truncated) << QStringLiteral("安装包大小与更新信息不符");
        QTest::newRow("hash lies") << int(Flaw::WrongHash)
                                   << QStringLiteral("安装包校验失败（SHA-256 不符）");
        QTest::newRow("404") << int(Flaw::Missing) << QStringLiteral("安装包下载失败");
        QTest::newRow("transfer broken off") << int(Flaw::BrokenOff) << QStringLiteral("安装包下载失败");
    }
    void refusedPackages()
    {
        QFETCH(int, flaw);
        QFETCH(QString, reason);
        FakeUpdates::serve(*service, FakeUpdates::release(), Flaw(flaw));
        auto updater = started();
        UpdateWindow window(updater.get());
        updater->checkForUpdates();
        QTRY_COMPARE(updater->stage(), Stage::Found);
        updater->installUpdate();
        QTRY_COMPARE(updater->stage(), Stage::Failed);
        QCOMPARE(updater->failure(), reason);
        QCOMPARE(window.title(), QStringLiteral("更新失败"));
        QCOMPARE(window.body(), reason);
        QVERIFY(window.okButton()->isVisible());
        QVERIFY(installed.isEmpty());
        QCOMPARE(relaunches, 0);
        // Nothing unverified is left anywhere.
        QCOMPARE(files(packages()), QStringList());
        QCOMPARE(files(runtime()), QStringList());
        QVERIFY(updater->canCheckForUpdates());
        // With no verified package kept, dismissing the failure leads back to Idle. After a failed
        // install of a verified package the stage becomes Ready instead.
        window.okButton()->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(updater->stage(), Stage::Idle);
    }

    // The rows cover checks that end without an offer. The text for a current version names the
    // running 1.3.2, even when the feed announces 1.2.0.
    void checkOutcomes_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        const auto feedOf = [](const QString &version) {
            return QJsonDocument(FakeUpdates::feed(FakeUpdates::release(version))).toJson();
        };
        QTest::newRow("same version")
            << feedOf("1.3.2") << int(Stage::UpToDate) << QStringLiteral("已是最新版本")
            << QStringLiteral("岚驿 AI 原生版 1.3.2 是目前的最新版本。");
        QTest::newRow("older version")
            << feedOf("1.2.0") << int(Stage::UpToDate) << QStringLiteral("已是最新版本")
            << QStringLiteral("岚驿 AI 原生版 1.3.2 是目前的最新版本。");
        QTest::newRow("not JSON") << QByteArray("maintenance") << int(Stage::Failed)
                                  << QStringLiteral("检查更新失败") << QStringLiteral("更新信息无效");
        // The feed is otherwise valid, so the path alone ends the check. Nothing has been
        // downloaded at that point, and the title speaks of a failed check, not a failed update.
        QJsonObject outside = FakeUpdates::feed(FakeUpdates::release());
        outside.insert("path", "/api/me");
        QTest::newRow("package outside")
            << QJsonDocument(outside).toJson() << int(Stage::Failed) << QStringLiteral("检查更新失败")
            << QStringLiteral("安装包地址无效");
        // 300 KiB is 307200 spaces. The size message rather than the invalid feed message shows
        // that the reply is refused for its length before it is parsed.
        QTest::newRow("feed too large")
            << QByteArray(300 * 1024, ' ') << int(Stage::Failed) << QStringLiteral("检查更新失败")
            << QStringLiteral("安装包大小超出预期");
    }
    void checkOutcomes()
    {
        QFETCH(QByteArray, feed);
        QFETCH(int, stage);
        QFETCH(QString, title);
        QFETCH(QString, body);
        FakeUpdates::serveFeed(*service, feed);
        auto updater = started();
        UpdateWindow window(updater.get());
        updater->checkForUpdates();
        QTRY_COMPARE(int(updater->stage()), stage);
        QCOMPARE(window.title(), title);
        QCOMPARE(window.body(), body);
        QVERIFY(window.isVisible());
        QCOMPARE(files(runtime()), QStringList());
    }

    void failedCheckAfterAFoundUpdateIsACheckFailure()
    {
        // An update found earlier does not make a later failing check read as a failed update.
        FakeUpdates::serve(*service, FakeUpdates::release());
        auto updater = started();
        UpdateWindow window(updater.get());
        updater->checkForUpdates();
        QTRY_COMPARE(updater->stage(), Stage::Found);
        window.laterButton()->click();
        // Replaces the answer for the feed, so the second check meets a broken reply while the
        // updater has already seen a good one.
        FakeUpdates::serveFeed(*service, "<html>502</html>");
        updater->checkForUpdates();
        QTRY_COMPARE(updater->stage(), Stage::Failed);
        QCOMPARE(window.title(), QStringLiteral("检查更新失败"));
        QCOMPARE(window.body(), QStringLiteral("更新信息无效"));
    }

    void scheduledCheckStaysQuietUnlessItFindsAnUpdate()
    {
        FakeUpdates::serve(*service, FakeUpdates::release(QStringLiteral("1.3.2")));
        auto updater = started();
        UpdateWindow window(updater.get());
        QSignalSpy presented(updater.get(), &Updater::presentationRequested);
        updater->checkInBackground();
        // Idle is also the stage before a check, so waiting for it alone could succeed too early.
        // The stored date, absent in fresh settings, shows that the check really ran.
        QTRY_VERIFY(updater->lastUpdateCheckDate().has_value());
        QTRY_COMPARE(updater->stage(), Stage::Idle);
        QCOMPARE(presented.size(), 0);
        QVERIFY(!window.isVisible());

        // A failing feed stays quiet too.
        FakeUpdates::serveFeed(*service, "{");
        updater->checkInBackground();
        // The date is already set by the first check, so the second one is recognised by the
        // number of feed requests.
        QTRY_COMPARE(service->requests(feedPath).size(), 2);
        QTRY_COMPARE(updater->stage(), Stage::Idle);
        QCOMPARE(presented.size(), 0);

        // A newer version is offered.
        FakeUpdates::serve(*service, FakeUpdates::release(QStringLiteral("1.4.0")));
        updater->checkInBackground();
        QTRY_COMPARE(updater->stage(), Stage::Found);
        QVERIFY(window.isVisible());
    }

    // With automatic downloads on, a scheduled check goes through to Ready without waiting at
    // Found for the user, and the window then prompts for the install.
    void automaticDownloadPromptsThenInstallsOnQuit()
    {
        const auto release = FakeUpdates::release();
        FakeUpdates::serve(*service, release);
        auto updater = started();
        updater->setAutomaticallyDownloadsUpdates(true);
        UpdateWindow window(updater.get());
        updater->checkInBackground();
        QTRY_COMPARE(updater->stage(), Stage::Ready);
        QVERIFY(window.isVisible());
        QCOMPARE(window.title(), QStringLiteral("更新已准备好"));
        QVERIFY(window.body().contains(QStringLiteral("也可在退出时完成更新")));
        // Remembered now to compare with what is handed over on quit, after the window has been
        // dismissed twice.
        const QString package = updater->readyPackage();
        QCOMPARE(files(packages()), QStringList{QStringLiteral("orvane_1.4.0_amd64.deb")});

        window.laterButton()->click();
        QVERIFY(!window.isVisible());
        QVERIFY(installed.isEmpty());
        // Asking again finds the package already verified: no second download.
        updater->checkForUpdates();
        QTRY_COMPARE(updater->stage(), Stage::Ready);
        QCOMPARE(service->requests(release.path).size(), 1);
        // Putting the prompt off must not drop the package: the quit that follows still has to
        // hand it over.
        window.laterButton()->click();

        updater->applicationWillQuit();
        // The package goes through the quit hand-off and the program is not relaunched, since the
        // user chose to leave it.
        QCOMPARE(quitInstalls, QStringList{package});
        QCOMPARE(relaunches, 0);
    }

    void failedInstallKeepsThePackageForAnotherTry()
    {
        FakeUpdates::serve(*service, FakeUpdates::release());
        auto updater = started();
        installFailure = QStringLiteral("未获得安装授权，更新没有安装");
        updater->checkForUpdates();
        QTRY_COMPARE(updater->stage(), Stage::Found);
        updater->installUpdate();
        QTRY_COMPARE(updater->stage(), Stage::Failed);
        QCOMPARE(updater->failure(), installFailure);
        QCOMPARE(relaunches, 0);
        updater->dismiss();
        // The package passed verification before the installer refused, so dismissing leads to
        // Ready, from where the install can be tried again without a new check.
        QCOMPARE(updater->stage(), Stage::Ready);
        installFailure.clear();
        updater->installUpdate();
        QTRY_COMPARE(relaunches, 1);
        QCOMPARE(installed.size(), 2);
    }

    void withoutHandOffsNothingIsStarted()
    {
        // An updater given no installer and no relaunch refuses to install and starts nothing:
        // only the application's own controller is wired to pkexec and to a new process.
        FakeUpdates::serve(*service, FakeUpdates::release());
        Updater::Options o = options();
        o.install = {};
        o.installOnQuit = {};
        o.relaunch = {};
        // Wired by hand because started() builds its own options and would bring the recording
        // hand-offs back.
        Relay *relay = o.relay;
        Updater updater(std::move(o));
        relay->setParent(&updater);
        updater.start();
        QSignalSpy relaunchSignal(&updater, &Updater::willRelaunch);
        updater.checkForUpdates();
        QTRY_COMPARE(updater.stage(), Stage::Found);
        updater.installUpdate();
        QTRY_COMPARE(updater.stage(), Stage::Failed);
        QCOMPARE(updater.failure(), QStringLiteral("无法安装更新"));
        QCOMPARE(relaunchSignal.size(), 0);
        // The failure comes after the download and the verification, so the verified package is
        // still kept.
        QVERIFY(!updater.readyPackage().isEmpty());
        updater.applicationWillQuit(); // no installer to hand the package to: nothing happens
        QVERIFY(quitInstalls.isEmpty() && installed.isEmpty());
    }

    void openSheetsCloseBeforeRelaunch()
    {
        FakeUpdates::serve(*service, FakeUpdates::release());
        FakeDownloads::serveList(*service, FakeDownloads::standardList());
        AppUpdates updates(options(), true);
        OrvaneApp app(&updates);
        app.window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.window()));

        auto *settings = new UpdateSettingsView(&updates, app.window());
        // The sheet deletes itself when closed, so settings must not be used after the install
        // below, which closes it.
        settings->setAttribute(Qt::WA_DeleteOnClose);
        settings->setWindowModality(Qt::WindowModal);
        settings->open();
        settings->downloadsButton()->click();
        QTRY_VERIFY(settings->downloadsPage() && settings->downloadsPage()->isVisible());
        // Waits for the list to load, so the sheet is fully in use and not just opened when the
        // relaunch comes.
        QTRY_COMPARE(settings->downloadsPage()->rows().size(), 3);
        QDialog *other = Sheets::create(app.window());
        other->open();

        updates.checkForUpdates();
        QTRY_COMPARE(updates.updater()->stage(), Stage::Found);
        // Makes sure several dialogs really are open. Otherwise the empty list at the end could
        // pass without anything having been closed.
        QVERIFY(visibleDialogs().size() >= 4);
        updates.updater()->installUpdate();
        QTRY_COMPARE(relaunches, 1);
        // Compares the snapshot taken inside the relaunch call, so dialogs that close a moment
        // later would still fail the test.
        QCOMPARE(dialogsAtRelaunch, QStringList());
    }

    void settingsPersistAcrossLaunches()
    {
        {
            // The inner scope destroys the first updater before the second one is built on the
            // same settings file, as between two launches. The first three checks fix the defaults
            // of a new installation.
            auto updater = started();
            QVERIFY(updater->automaticallyChecksForUpdates());
            QVERIFY(!updater->automaticallyDownloadsUpdates());
            QVERIFY(!updater->lastUpdateCheckDate());
            updater->setAutomaticallyChecksForUpdates(false);
            updater->setAutomaticallyDownloadsUpdates(true);
            FakeUpdates::serve(*service, FakeUpdates::release(QStringLiteral("1.0.0")));
            updater->checkForUpdates();
            QTRY_COMPARE(updater->stage(), Stage::UpToDate);
        }
        auto again = started();
        QVERIFY(!again->automaticallyChecksForUpdates());
        QVERIFY(again->automaticallyDownloadsUpdates());
        QVERIFY(again->lastUpdateCheckDate().has_value());
        // The date is stored as a point in time and compared in UTC, so the time zone plays no
        // part. A minute of tolerance covers a slow test run.
        QVERIFY(qAbs(again->lastUpdateCheckDate()->secsTo(QDateTime::currentDateTimeUtc())) < 60);
    }

    void hourlyChecksFollowTheChoice()
    {
        durations::setScale(0.00002, 1.0); // an hour is 72 ms; transfers keep their real limit
        FakeUpdates::serve(*service, FakeUpdates::release(QStringLiteral("1.0.0")));
        auto updater = started();
        // One request could come from the start alone; a second one shows that checks repeat.
        QTRY_VERIFY_WITH_TIMEOUT(service->requests(feedPath).size() >= 2, 10000);
        updater->setAutomaticallyChecksForUpdates(false);
        // Lets a check already under way finish before counting. Its request could otherwise
        // arrive after the count and look like a new scheduled check.
        QTRY_COMPARE(updater->stage(), Stage::Idle);
        const qsizetype seen = service->requests(feedPath).size();
        // Time is what is tested here: close to three scaled hours pass without a check.
        QTest::qWait(200);
        QCOMPARE(service->requests(feedPath).size(), seen);
    }

    void updateSheet()
    {
        FakeUpdates::serve(*service, FakeUpdates::release(QStringLiteral("1.0.0")));
        AppUpdates updates(options(), true);
        auto *sheet = new UpdateSettingsView(&updates);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Becomes null when the sheet deletes itself, which lets the test look at the sheet later
        // without touching freed memory.
        QPointer<UpdateSettingsView> guard(sheet);
        sheet->show();
        QCOMPARE(sheet->width(), UpdateSettingsView::sheetWidth);
        QCOMPARE(sheet->versionLabel()->text(), QStringLiteral("版本 ") + AppUpdates::version());
        QVERIFY(sheet->lastCheckLabel()->text().isEmpty()); // no check has ever run
        QVERIFY(sheet->automaticChecks()->isChecked());
        QVERIFY(sheet->automaticDownloads()->isEnabled());
        QVERIFY(sheet->checkButton()->isEnabled());
        QVERIFY(!sheet->findChild<QLabel *>(QStringLiteral("checkReason"))->isVisible());

        // Turning checks off disables the download choice at once without changing it.
        sheet->automaticDownloads()->click();
        QVERIFY(updates.automaticallyDownloads());
        sheet->automaticChecks()->click();
        QVERIFY(!updates.automaticallyChecks());
        QVERIFY(!sheet->automaticDownloads()->isEnabled());
        QVERIFY(sheet->automaticDownloads()->isChecked());

        // "检查更新…" closes the sheet first; the check starts once it is gone.
        bool sheetGoneAtCheck = false;
        // Looks at the sheet at the moment the check begins, because by the time the result is in,
        // the sheet would be gone in either order. A hidden sheet counts as gone, since its
        // deletion may come later.
        connect(updates.updater(), &Updater::stageChanged, this, [&] {
            if (updates.updater()->stage() == Stage::Checking)
                sheetGoneAtCheck = !guard || !guard->isVisible();
        });
        sheet->checkButton()->click();
        QTRY_COMPARE(updates.updater()->stage(), Stage::UpToDate);
        QVERIFY(sheetGoneAtCheck);
        // WA_DeleteOnClose deletes through the event loop, so this has to be waited for rather
        // than checked at once.
        QTRY_VERIFY(!guard);

        // "完成" closes without a check; the last check shows.
        UpdateSettingsView again(&updates);
        QCOMPARE(again.lastCheckLabel()->text(), UpdateSettingsView::lastCheckText(*updates.lastCheck()));
        QVERIFY(again.lastCheckLabel()->text().startsWith(QStringLiteral("上次检查：")));
        const qsizetype checks = service->requests(feedPath).size();
        again.show();
        QTest::keyClick(&again, Qt::Key_Escape);
        QVERIFY(!again.isVisible());
        Relay *relay = updates.findChild<Relay *>();
        QVERIFY(relay);
        // Gives a check wrongly started by the closing sheet time to reach the service; comparing
        // the counts right away would miss it.
        QVERIFY(barrier::settle(relay, *service));
        QCOMPARE(service->requests(feedPath).size(), checks);
    }

    // With an unstarted controller the check button is disabled, while the two choices stay usable
    // and are passed on.
    void unstartedSheetCannotCheck()
    {
        AppUpdates updates(options(), false);
        UpdateSettingsView sheet(&updates);
        sheet.show();
        QVERIFY(!sheet.checkButton()->isEnabled());
        // The sheet says why.
        auto *reason = sheet.findChild<QLabel *>(QStringLiteral("checkReason"));
        QVERIFY(reason && reason->isVisible());
        QCOMPARE(reason->text(), UpdateSettingsView::checkUnavailableReason(&updates));
        QVERIFY(reason->text().contains(QStringLiteral("安装包")));
        // The sheet's own buttons keep their text clear of their edges.
        for (QPushButton *button : sheet.findChildren<QPushButton *>())
            if (button == sheet.checkButton() || button->text() == QStringLiteral("下载其他客户端"))
                QVERIFY2(button->width() >= button->fontMetrics().horizontalAdvance(button->text()) + 24,
                         qPrintable(button->text()));
        sheet.automaticChecks()->click(); // the choices still reach the updater
        QVERIFY(!updates.automaticallyChecks());
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshots()
    {
        QFETCH(bool, dark);
        // Applied before the windows are built, so they are created in the scheme to be pictured.
        // cleanup() returns to the light scheme.
        Theme::apply(*qApp, dark ? Theme::Scheme::Dark : Theme::Scheme::Light);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto release = FakeUpdates::release();
        // Several lines, one of them long, so the picture shows how the notes wrap.
        release.notes = QStringLiteral(
            "本次更新：\n· 会话列表支持按项目分组，长标题会完整换行显示\n· "
            "下载页面新增二维码，手机扫码即可安装连接器\n"
            "· 修复了断线重连后草稿丢失的问题\n· 提升了两千条以上长会话的滚动流畅度\n· 其他稳定性改进");
        FakeUpdates::serve(*service, release);
        AppUpdates updates(options(), true);
        updates.checkForUpdates();
        // Created after the check was started, but no events have run since, so it is in place
        // before the result arrives.
        UpdateWindow window(updates.updater());
        QTRY_COMPARE(updates.updater()->stage(), Stage::Found);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(screenshot::save(window, QStringLiteral("orvane-update-found-%1.png").arg(scheme)));

        UpdateSettingsView sheet(&updates);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QVERIFY(screenshot::save(sheet, QStringLiteral("orvane-update-sheet-%1.png").arg(scheme)));
        window.hide();

        // The feed stays valid and the package alone is bad, so the check reaches Found again and
        // the failure appears on install.
        FakeUpdates::serve(*service, release, Flaw::BadSignature);
        updates.updater()->dismiss();
        updates.checkForUpdates();
        QTRY_COMPARE(updates.updater()->stage(), Stage::Found);
        updates.updater()->installUpdate();
        QTRY_COMPARE(updates.updater()->stage(), Stage::Failed);
        // The window was hidden above and has to come back by itself to show the failure before it
        // can be pictured.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(screenshot::save(window, QStringLiteral("orvane-update-failed-%1.png").arg(scheme)));
    }
};

// Supplies main() with the QApplication that the widgets and qApp need. The moc output is included
// below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestUpdates)
#include "tst_updates.moc"
