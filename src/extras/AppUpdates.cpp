#include "extras/AppUpdates.h"

#include "extras/ReleaseKey.h"
#include "relay/Relay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
// A local test service (http://127.0.0.1:PORT) runs the relay in testing mode.
Relay *relayFor(const QUrl &origin)
{
    const bool testing =
        origin.scheme() == QLatin1String("http") && origin.host() == QLatin1String("127.0.0.1");
    return new Relay(origin, testing);
}

QString canonicalFolder(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}
} // namespace

AppUpdates &AppUpdates::shared()
{
    static AppUpdates *instance = [] {
        const bool start = shouldStart(QCoreApplication::applicationDirPath(), QCoreApplication::arguments(),
                                       QStringLiteral(ORVANE_INSTALLED_BINDIR));
        Updater::Options options;
        // An updater that never starts needs no connection to the service.
        if (start)
            options.relay = relayFor(QUrl(QStringLiteral(ORVANE_ORIGIN)));
        options.currentVersion = QStringLiteral(ORVANE_VERSION);
        options.publicKey = ReleaseKey::publicKey();
        Updater::useSystemHandOffs(options);
        auto *updates = new AppUpdates(options, start, QCoreApplication::instance());
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, updates->updater(),
                         &Updater::applicationWillQuit);
        return updates;
    }();
    return *instance;
}

AppUpdates::AppUpdates(Updater::Options options, bool start, QObject *parent)
    : QObject(parent),
      m_origin(options.relay ? options.relay->origin() : QUrl(QStringLiteral(ORVANE_ORIGIN))),
      m_updater(nullptr)
{
    if (options.relay && !options.relay->parent())
        options.relay->setParent(this);
    m_updater = new Updater(std::move(options), this);

    // Each mirror takes the updater's value now and follows every change.
    m_canCheck = m_updater->canCheckForUpdates();
    m_automaticallyChecks = m_updater->automaticallyChecksForUpdates();
    m_automaticallyDownloads = m_updater->automaticallyDownloadsUpdates();
    m_lastCheck = m_updater->lastUpdateCheckDate();
    connect(m_updater, &Updater::canCheckChanged, this, [this](bool value) {
        m_canCheck = value;
        Q_EMIT canCheckChanged(value);
    });
    connect(m_updater, &Updater::automaticallyChecksChanged, this, [this](bool value) {
        m_automaticallyChecks = value;
        Q_EMIT automaticallyChecksChanged(value);
    });
    connect(m_updater, &Updater::automaticallyDownloadsChanged, this, [this](bool value) {
        m_automaticallyDownloads = value;
        Q_EMIT automaticallyDownloadsChanged(value);
    });
    connect(m_updater, &Updater::lastCheckChanged, this, [this] {
        m_lastCheck = m_updater->lastUpdateCheckDate();
        Q_EMIT lastCheckChanged();
    });
    connect(m_updater, &Updater::willRelaunch, this, &AppUpdates::willRelaunch);

    if (start)
        m_updater->start();
}

AppUpdates::~AppUpdates() = default;

Relay *AppUpdates::downloadsRelay()
{
    if (!m_downloadsRelay) {
        m_downloadsRelay = relayFor(m_origin);
        m_downloadsRelay->setParent(this);
    }
    return m_downloadsRelay;
}

bool AppUpdates::shouldStart(const QString &executableDir, const QStringList &arguments,
                             const QString &installedBinDir)
{
    if (arguments.contains(QStringLiteral("--demo")) || executableDir.isEmpty() || installedBinDir.isEmpty())
        return false;
    return canonicalFolder(executableDir) == canonicalFolder(installedBinDir);
}

QString AppUpdates::version()
{
    const QString built = QStringLiteral(ORVANE_VERSION);
    return built.isEmpty() ? QStringLiteral("开发版") : built;
}
