/*
 * Carries an update from feed check through download and verification to installation, either now
 * or at quit. Each step is a coroutine that moves m_stage through setStage, and busy() on that
 * stage keeps a second run from starting. runCheck leaves the feed in m_update for runDownload,
 * which leaves the verified file in m_readyPackage for runInstall or applicationWillQuit. The
 * updater may be destroyed while these coroutines wait, so they hold a QPointer to it and test
 * that before touching members again.
 */
#include "extras/Updater.h"

#include "extras/PackageVerifier.h"
#include "model/Durations.h"
#include "model/RelayError.h"
#include "relay/PublicFiles.h"
#include "relay/Relay.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <memory>

namespace {
const QString keyChecks = QStringLiteral("updates.automaticallyChecks");
const QString keyDownloads = QStringLiteral("updates.automaticallyDownloads");
const QString keyLastCheck = QStringLiteral("updates.lastCheck");

// A check soon after launch waits this long, so it does not compete with the start-up.
constexpr std::chrono::seconds firstCheckDelay{20};

// pkexec's own exit codes when the administrator's consent was not given.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

// Settings are opened anew for each use; destroying the object writes pending changes, so callers
// need no sync().
std::unique_ptr<QSettings> openSettings(const QString &file)
{
    return file.isEmpty() ? std::make_unique<QSettings>()
                          : std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// The INI format gives Booleans back as text; anything unreadable keeps the default.
bool readFlag(const QSettings &settings, const QString &key, bool fallback)
{
    const QString text = settings.value(key).toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return fallback;
}

// The program's path is taken before any install: once the package manager has replaced the
// executable, the running process's own link to it names a deleted file.
void relaunchApplication(const QString &program, const QStringList &arguments)
{
    // Started detached, so the new instance survives this process ending.
    QProcess::startDetached(program, arguments);
    QCoreApplication::quit();
}

void installAfterQuit(const QString &package)
{
    // Detached because this process is about to end: nobody waits for the exit code, unlike in
    // systemInstall.
    QProcess::startDetached(QStringLiteral("pkexec"), {QStringLiteral("apt-get"), QStringLiteral("install"),
                                                       QStringLiteral("-y"), package});
}
} // namespace

Updater::Updater(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_schedule(new QTimer(this))
{
    const auto settings = openSettings(m_options.settingsFile);
    m_automaticallyChecks = readFlag(*settings, keyChecks, true);
    m_automaticallyDownloads = readFlag(*settings, keyDownloads, false);
    // A missing or unreadable time leaves m_lastCheck empty, which schedule() treats as a check
    // due now.
    const QDateTime last = QDateTime::fromString(settings->value(keyLastCheck).toString(), Qt::ISODateWithMs);
    if (last.isValid())
        m_lastCheck = last;

    m_schedule->setSingleShot(true);
    // The timer is single-shot, so firing during a run must arm it again or scheduled checks would
    // stop.
    connect(m_schedule, &QTimer::timeout, this, [this] {
        if (busy())
            schedule();
        else
            checkInBackground();
    });
}

Updater::~Updater() = default;

void Updater::useSystemHandOffs(Options &options)
{
    options.install = &Updater::systemInstall;
    options.installOnQuit = installAfterQuit;
    // Both captures are evaluated during this call, so it needs a live QCoreApplication. mid(1)
    // drops the program name, which startDetached takes separately.
    options.relaunch = [program = QCoreApplication::applicationFilePath(),
                        arguments = QCoreApplication::arguments().mid(1)] {
        relaunchApplication(program, arguments);
    };
}

void Updater::start()
{
    if (m_started)
        return;
    m_started = true;
    Q_EMIT canCheckChanged(canCheckForUpdates());
    schedule();
}

bool Updater::busy() const
{
    // Stages that wait for the user, such as Found and Ready, do not count, so a new check may
    // start from them.
    return m_stage == Stage::Checking || m_stage == Stage::Downloading || m_stage == Stage::Verifying ||
           m_stage == Stage::Installing;
}

bool Updater::canCheckForUpdates() const
{
    return m_started && !busy();
}

void Updater::setAutomaticallyChecksForUpdates(bool on)
{
    if (on == m_automaticallyChecks)
        return;
    m_automaticallyChecks = on;
    openSettings(m_options.settingsFile)->setValue(keyChecks, on);
    Q_EMIT automaticallyChecksChanged(on);
    // Starts the timer when checks were turned on and stops it when they were turned off.
    schedule();
}

void Updater::setAutomaticallyDownloadsUpdates(bool on)
{
    if (on == m_automaticallyDownloads)
        return;
    // No rescheduling is needed: runCheck reads this flag only once a newer version is found.
    m_automaticallyDownloads = on;
    openSettings(m_options.settingsFile)->setValue(keyDownloads, on);
    Q_EMIT automaticallyDownloadsChanged(on);
}

void Updater::schedule()
{
    if (!m_started || !m_automaticallyChecks) {
        m_schedule->stop();
        return;
    }
    using namespace std::chrono;
    const qint64 now = durations::wallClockMs();
    const qint64 due =
        m_lastCheck ? m_lastCheck->toMSecsSinceEpoch() + duration_cast<milliseconds>(checkInterval).count()
                    : now;
    // A check long overdue gives a negative difference and waits the 20 seconds of
    // firstCheckDelay. The upper bound matters when the clock was set back: a last check lying in
    // the future cannot push the next one beyond checkInterval.
    const qint64 wait = std::clamp<qint64>(due - now, duration_cast<milliseconds>(firstCheckDelay).count(),
                                           duration_cast<milliseconds>(checkInterval).count());
    m_schedule->start(durations::scaled(milliseconds(wait)));
}

void Updater::storeLastCheck(const QDateTime &moment)
{
    m_lastCheck = moment;
    openSettings(m_options.settingsFile)->setValue(keyLastCheck, moment.toUTC().toString(Qt::ISODateWithMs));
    Q_EMIT lastCheckChanged();
}

QString Updater::packageFolder() const
{
    return m_options.packageFolder.isEmpty() ? Relay::privateTemporaryRoot() : m_options.packageFolder;
}

void Updater::setStage(Stage stage)
{
    // Taken before the stage changes, so canCheckChanged is sent only on a real flip: Checking to
    // Downloading sends none, Verifying to Ready does.
    const bool could = canCheckForUpdates();
    m_stage = stage;
    Q_EMIT stageChanged();
    if (could != canCheckForUpdates())
        Q_EMIT canCheckChanged(canCheckForUpdates());
    if (m_presented)
        Q_EMIT presentationRequested();
}

void Updater::fail(const QString &reason)
{
    m_failure = reason;
    // Must be read before setStage below replaces the stage that failed.
    m_failedWhileChecking = m_stage == Stage::Checking;
    if (m_presented) {
        setStage(Stage::Failed);
    } else {
        setStage(Stage::Idle); // a scheduled check fails quietly and tries again in an hour
    }
}

void Updater::checkForUpdates()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    if (canCheckForUpdates())
        runCheck(true);
}

void Updater::checkInBackground()
{
    if (canCheckForUpdates())
        runCheck(false);
}

void Updater::installUpdate()
{
    // Any stage other than these two ignores the request, so repeated clicks cannot start a second
    // download or install.
    if (m_stage == Stage::Found && m_update)
        runDownload(true);
    else if (m_stage == Stage::Ready && !m_readyPackage.isEmpty())
        runInstall();
}

void Updater::dismiss()
{
    if (busy())
        return;
    // Cleared before setStage, which would otherwise request presentation again.
    m_presented = false;
    // A verified package stays for the quit; a found one is offered again by the next check.
    setStage(m_readyPackage.isEmpty() ? Stage::Idle : Stage::Ready);
}

void Updater::applicationWillQuit()
{
    // While Installing, the package is already in the installer's hands and must not be handed
    // over a second time.
    if (!m_readyPackage.isEmpty() && QFile::exists(m_readyPackage) && m_stage != Stage::Installing) {
        const QString package = m_readyPackage;
        // Forgetting the package before the hand-over makes a repeated call do nothing.
        m_readyPackage.clear();
        if (m_options.installOnQuit)
            m_options.installOnQuit(package);
    }
}

QCoro::Task<> Updater::runCheck(bool userInitiated)
{
    const QPointer<Updater> self(this);
    // A scheduled run stays out of sight until it has something to offer; the branches below then
    // set this to true.
    m_presented = userInitiated;
    m_failure.clear();
    setStage(Stage::Checking);
    try {
        if (!m_options.relay)
            throw RelayError(PublicFiles::msgPackageFailed);
        const Relay::PackageProgress noProgress;
        const QString file = co_await m_options.relay->downloadPackage(UpdateFeed::feedPath, noProgress,
                                                                       UpdateFeed::maximumFeedBytes);
        QByteArray bytes;
        {
            // The temporary feed is read and deleted before the QPointer test, so it goes away
            // even when the updater is gone. If it cannot be opened, bytes stays empty and parse()
            // reports an invalid feed.
            QFile feedFile(file);
            if (feedFile.open(QIODevice::ReadOnly))
                bytes = feedFile.readAll();
            feedFile.remove();
        }
        if (!self)
            co_return;
        // Stored before parsing, so a fetched but invalid feed still counts as a check.
        storeLastCheck(QDateTime::fromMSecsSinceEpoch(durations::wallClockMs(), Qt::UTC));
        const UpdateFeed feed = UpdateFeed::parse(bytes);
        if (!UpdateFeed::isNewer(feed.version, m_options.currentVersion)) {
            setStage(m_presented ? Stage::UpToDate : Stage::Idle);
            schedule();
            co_return;
        }
        // Must be computed before m_update is overwritten. Version and hash both have to match, so
        // a package republished under the same version is downloaded again.
        const bool sameAsReady = m_update && !m_readyPackage.isEmpty() && m_update->version == feed.version &&
                                 m_update->sha256 == feed.sha256 && QFile::exists(m_readyPackage);
        m_update = feed;
        schedule();
        if (sameAsReady) {
            m_presented = true;
            setStage(Stage::Ready);
        } else if (!userInitiated && m_automaticallyDownloads) {
            co_await runDownload(false);
        } else {
            m_presented = true;
            setStage(Stage::Found);
        }
    } catch (...) {
        if (!self)
            co_return;
        fail(describe(std::current_exception()));
        schedule();
    }
}

QCoro::Task<> Updater::runDownload(bool thenInstall)
{
    const QPointer<Updater> self(this);
    // A copy, because the member may be gone by the time a wait below ends. The caller must have
    // set m_update.
    const UpdateFeed feed = *m_update;
    m_received = 0;
    m_failure.clear();
    setStage(Stage::Downloading);
    QString file;
    try {
        // Named before the co_await: GCC 12 may destroy a temporary callable of the awaited call twice.
        const Relay::PackageProgress progress = [self](qint64 received, qint64) {
            // Progress can still arrive after the updater was destroyed.
            if (!self)
                return;
            self->m_received = received;
            Q_EMIT self->progressChanged();
        };
        file = co_await m_options.relay->downloadPackage(feed.path, progress, feed.size);
    } catch (...) {
        if (self)
            fail(describe(std::current_exception()));
        co_return;
    }
    // Until the rename below succeeds the temporary file belongs to this coroutine, so each exit
    // from here on removes it.
    if (!self) {
        QFile::remove(file);
        co_return;
    }
    setStage(Stage::Verifying);
    try {
        co_await PackageVerifier::verifyInBackground(file, feed, m_options.publicKey);
    } catch (...) {
        QFile::remove(file);
        if (self)
            fail(describe(std::current_exception()));
        co_return;
    }
    if (!self) {
        QFile::remove(file);
        co_return;
    }

    // The installer takes a package by a name that ends in ".deb".
    QString target;
    try {
        // packageFolder() may throw, hence the try. Version 1.4.0 becomes
        // "orvane_1.4.0_amd64.deb".
        target = packageFolder() + QStringLiteral("/orvane_%1_amd64.deb").arg(feed.version);
    } catch (...) {
        QFile::remove(file);
        fail(describe(std::current_exception()));
        co_return;
    }
    // QFile::rename does not overwrite, so a leftover package of the same version has to go first.
    QFile::remove(target);
    if (!QFile::rename(file, target)) {
        QFile::remove(file);
        fail(QStringLiteral("无法保存已下载的更新"));
        co_return;
    }
    // Set only after verification, so a path stored here names a file that passed the checks.
    m_readyPackage = target;
    // A background download surfaces here, because the user now has something to install.
    m_presented = true;
    if (thenInstall)
        co_await runInstall();
    else
        setStage(Stage::Ready);
}

QCoro::Task<> Updater::runInstall()
{
    const QPointer<Updater> self(this);
    const QString package = m_readyPackage;
    m_presented = true;
    setStage(Stage::Installing);
    try {
        // Copied so that the callable outlives the updater if that is destroyed during the wait.
        const Install install = m_options.install;
        if (!install)
            throw RelayError(QStringLiteral("无法安装更新"));
        co_await install(package);
    } catch (...) {
        // The package and m_readyPackage are kept on failure, so dismiss() returns to Ready and
        // the install can be tried again.
        if (self)
            fail(describe(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    QFile::remove(package);
    // Cleared before the relaunch quits the application, or applicationWillQuit would see a
    // package still waiting.
    m_readyPackage.clear();
    Q_EMIT willRelaunch();
    if (m_options.relaunch)
        m_options.relaunch();
}

// Completes normally only when apt-get reports success; every other outcome becomes an exception
// that runInstall shows as the failure.
QCoro::Task<void> Updater::systemInstall(QString package)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pkexec"),
                  {QStringLiteral("apt-get"), QStringLiteral("install"), QStringLiteral("-y"), package});
    auto started = co_await qCoro(process).waitForStarted();
    if (!started)
        throw RelayError(QStringLiteral("找不到系统的软件包安装程序（pkexec）"));
    // The process may already have ended by now; its finished signal would not come again, and
    // waiting for it would never return.
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::finished);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit)
        throw RelayError(QStringLiteral("安装程序意外退出"));
    const int code = process.exitCode();
    // Tested before the general case, so a refused consent reads as such and not as an apt-get
    // failure.
    if (code == pkexecDismissed || code == pkexecNotAuthorized)
        throw RelayError(QStringLiteral("未获得安装授权，更新没有安装"));
    if (code != 0)
        throw RelayError(QStringLiteral("安装未完成（apt-get 退出码 %1）").arg(code));
}
