#pragma once
// The process-wide update controller: it owns the updater, starts it only when the client runs
// from its installed package (the executable in the folder the package installs it to, not a
// build folder) and not as the offline demo ("--demo"), and mirrors the updater's state in
// four fields with one change signal each. Before the updater relaunches the application it
// announces willRelaunch(), on which the application closes its open sheets. It also holds
// the relay of its own that the update sheet hands to the downloads page, made when the page
// first opens; an unstarted controller holds no relay at all. GUI thread only.

#include "extras/Updater.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

class Relay;

class AppUpdates : public QObject
{
    Q_OBJECT

public:
    // The one instance, created on first use for the service origin fixed at build time.
    static AppUpdates &shared();

    // An instance for `options` (its relay, if any, becomes this object's child); started at
    // once when `start` holds. The downloads page reads from the origin of that relay, or,
    // without one, from the service origin fixed at build time.
    AppUpdates(Updater::Options options, bool start, QObject *parent = nullptr);
    ~AppUpdates() override;

    // True only for an executable in `installedBinDir` and arguments without "--demo".
    static bool shouldStart(const QString &executableDir, const QStringList &arguments,
                            const QString &installedBinDir);
    // The version of this build, or "开发版" when the build names none.
    static QString version();

    bool canCheck() const { return m_canCheck; }
    bool automaticallyChecks() const { return m_automaticallyChecks; }
    bool automaticallyDownloads() const { return m_automaticallyDownloads; }
    std::optional<QDateTime> lastCheck() const { return m_lastCheck; }

    void setAutomaticallyChecks(bool on) { m_updater->setAutomaticallyChecksForUpdates(on); }
    void setAutomaticallyDownloads(bool on) { m_updater->setAutomaticallyDownloadsUpdates(on); }
    // The user's check, with the updater's own windows.
    void checkForUpdates() { m_updater->checkForUpdates(); }

    Updater *updater() const { return m_updater; }
    // The relay the downloads page opened from the update sheet reads through, made on first
    // use for the same origin; it lives as long as this object, so a download outlives its page.
    Relay *downloadsRelay();

Q_SIGNALS:
    void canCheckChanged(bool canCheck);
    void automaticallyChecksChanged(bool on);
    void automaticallyDownloadsChanged(bool on);
    void lastCheckChanged();
    void willRelaunch();

private:
    QUrl m_origin;
    Relay *m_downloadsRelay = nullptr;
    Updater *m_updater;
    bool m_canCheck = false;
    bool m_automaticallyChecks = false;
    bool m_automaticallyDownloads = false;
    std::optional<QDateTime> m_lastCheck;
};
