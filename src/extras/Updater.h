#pragma once
// The client's own updater: reads the signed update feed of the service, downloads a newer
// package with the relay's package rules, verifies its size, SHA-256 and release-key signature
// before anything else touches it, and hands it, with the user's consent, to the system's
// package installer; then the application relaunches. Checks run hourly while automatic checks
// are on and whenever the user asks; the two automatic choices and the time of the last check
// are kept across launches. Nothing is checked until start() is called.
//
// The updater owns no window: it publishes its stage, and its update window follows that
// stage. A check the user started presents every stage; a scheduled one stays silent unless it
// found a newer version (or, with automatic downloads, until the package is verified and ready
// to install). One flow runs at a time. GUI thread only.

#include "extras/UpdateFeed.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QTimer;
class Relay;

class Updater : public QObject
{
    Q_OBJECT

public:
    // The product as the update screens name it.
    static inline const QString productName = QStringLiteral("岚驿 AI 原生版");
    // The update screens' title, also the rail entry that opens them.
    static inline const QString screenTitle = QStringLiteral("软件更新");
    // The command that checks for an update now, in the help menu and the update settings.
    static inline const QString checkCommand = QStringLiteral("检查更新…");

    enum class Stage {
        Idle,
        Checking,
        UpToDate,    // the feed names no newer version
        Found,       // a newer version waits for "安装" or "稍后"
        Downloading, // progress in received() / expected()
        Verifying,
        Ready, // verified; waits for "安装" or "稍后" (or the application's quit)
        Installing,
        Failed, // failure() says why
    };

    // Hands a verified package to the system's installer; throws with the reason on failure.
    using Install = std::function<QCoro::Task<void>(QString package)>;
    // Starts the installer for a package left ready when the application quits; never waits.
    using InstallOnQuit = std::function<void(const QString &package)>;
    using Relaunch = std::function<void()>;

    struct Options
    {
        Relay *relay = nullptr;
        QString currentVersion;
        QByteArray publicKey;  // the release key's public half
        QString settingsFile;  // empty: the application's own settings
        QString packageFolder; // where verified packages wait; empty: the private runtime folder
        // The hand-offs to the system. None has a default here, so an updater built without
        // them can never start an installer or a new process; systemOptions() fills them.
        Install install;             // empty: an install fails with "无法安装更新"
        InstallOnQuit installOnQuit; // empty: a package left ready at quit stays unused
        Relaunch relaunch;           // empty: nothing is relaunched
    };

    // The system's hand-offs: systemInstall(), the same installer started at quit without
    // waiting, and a relaunch that starts this program anew and quits.
    static void useSystemHandOffs(Options &options);

    static constexpr std::chrono::hours checkInterval{1};

    explicit Updater(Options options, QObject *parent = nullptr);
    ~Updater() override;

    void start();
    bool isStarted() const { return m_started; }

    bool canCheckForUpdates() const;
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecks; }
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const { return m_automaticallyDownloads; }
    void setAutomaticallyDownloadsUpdates(bool on);
    std::optional<QDateTime> lastUpdateCheckDate() const { return m_lastCheck; }

    // A check the user asked for; its every stage is presented.
    void checkForUpdates();
    // The scheduled check.
    void checkInBackground();
    // "安装": downloads a found update first, then installs and relaunches.
    void installUpdate();
    // "稍后" or closing the window: a ready package waits for the application's quit.
    void dismiss();
    // The application is quitting: a ready package goes to the installer on its own.
    void applicationWillQuit();

    Stage stage() const { return m_stage; }
    bool presented() const { return m_presented; }
    std::optional<UpdateFeed> update() const { return m_update; }
    QString currentVersion() const { return m_options.currentVersion; }
    qint64 received() const { return m_received; }
    qint64 expected() const { return m_update ? m_update->size : 0; }
    QString failure() const { return m_failure; }
    // True when the failure came while reading the feed, false when it came with a package.
    bool failedWhileChecking() const { return m_failedWhileChecking; }
    QString readyPackage() const { return m_readyPackage; }

    // The default hand-off: "pkexec apt-get install -y <package>", asking for the
    // administrator's consent through polkit.
    static QCoro::Task<void> systemInstall(QString package);

Q_SIGNALS:
    void canCheckChanged(bool canCheck);
    void automaticallyChecksChanged(bool on);
    void automaticallyDownloadsChanged(bool on);
    void lastCheckChanged();
    void stageChanged();
    void progressChanged();
    // The update window should show (again): a presented flow reached a new stage.
    void presentationRequested();
    // Just before the application relaunches into the installed version.
    void willRelaunch();

private:
    QCoro::Task<> runCheck(bool userInitiated);
    QCoro::Task<> runDownload(bool thenInstall);
    QCoro::Task<> runInstall();
    void setStage(Stage stage);
    void fail(const QString &reason);
    void schedule();
    void storeLastCheck(const QDateTime &moment);
    bool busy() const;
    QString packageFolder() const;

    Options m_options;
    bool m_started = false;
    bool m_automaticallyChecks = true;
    bool m_automaticallyDownloads = false;
    std::optional<QDateTime> m_lastCheck;
    Stage m_stage = Stage::Idle;
    bool m_presented = false;
    std::optional<UpdateFeed> m_update;
    qint64 m_received = 0;
    QString m_failure;
    bool m_failedWhileChecking = false;
    QString m_readyPackage;
    QTimer *m_schedule;
};
