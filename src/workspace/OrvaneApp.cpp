#include "workspace/OrvaneApp.h"

#include "access/DraftRepository.h"
#include "appearance/views/AppearanceController.h"
#include "conversation/ContentCaches.h"
#include "conversation/typography/TypographyPreferences.h"
#include "extras/AppUpdates.h"
#include "extras/Updater.h"
#include "extras/views/UpdateWindow.h"
#include "model/Durations.h"
#include "model/ResidentMemory.h"
#include "relay/Diagnostics.h"
#include "relay/Relay.h"
#include "store/Store.h"
#include "ui/SheetHeader.h"
#include "workspace/FirstPaint.h"
#include "workspace/LaunchChoice.h"
#include "workspace/MainWindow.h"
#include "workspace/RootView.h"
#include "workspace/SystemActivity.h"

#include <QPointer>
#include <QTimer>

namespace {
// How long the launch choice waits for the window's first paint before it runs anyway: a window
// opened on another desktop may not be painted until the user goes there.
constexpr std::chrono::seconds unpaintedLaunchDelay{2};
// How long the store stays quiet (no session, device, list or conversation change) before the
// memory that work left resident is given back: long enough that a burst of replies is over.
constexpr std::chrono::seconds quietBeforeRelease{2};
} // namespace

OrvaneApp::OrvaneApp(AppUpdates *updates, const QUrl &origin)
    : m_store(new Store(makeRelay(origin), std::make_unique<DraftRepository>(), this)),
      m_activity(new SystemActivity(true, this))
{
    // The colour scheme follows the desktop from the first window on (the consent and login
    // pages included), and its palette is in place before any widget is built.
    AppearanceController::shared();
    m_window =
        std::make_unique<MainWindow>(m_store, &Diagnostics::shared(), &TypographyPreferences::shared());
    ContentCaches::follow(m_store);
    SystemActivity::connectToStore(m_activity, m_store);

    if (!updates)
        updates = &AppUpdates::shared();
    // The updater's window is built the first time a flow asks to be shown: most runs never need
    // it, and building it (its icon is drawn from the SVG) is start-up time before the first paint.
    if (Updater *updater = updates->updater())
        connect(updater, &Updater::presentationRequested, this, [this, updater] {
            if (m_updateWindow)
                return;
            m_updateWindow = std::make_unique<UpdateWindow>(updater);
            m_updateWindow->present();
        });
    const QPointer<AppUpdates> controller(updates);
    m_window->setUpdateCheck([controller] {
        if (controller)
            controller->checkForUpdates();
    });
    m_window->setCanCheckUpdates(updates->canCheck());
    connect(updates, &AppUpdates::canCheckChanged, m_window.get(), &MainWindow::setCanCheckUpdates);
    connect(updates, &AppUpdates::willRelaunch, this, [] { Sheets::closeAll(); });

    // Once the first screen is drawn and again whenever the store has gone quiet after a change,
    // the heap freed since and the font pages read ahead go back to the system.
    m_quiet = new QTimer(this);
    m_quiet->setSingleShot(true);
    m_quiet->setInterval(durations::scaled(quietBeforeRelease));
    connect(m_quiet, &QTimer::timeout, this, [] { residentMemory::release(); });
    const auto restartQuiet = [quiet = m_quiet] { quiet->start(); };
    for (auto change :
         {&Store::sessionChanged, &Store::devicesChanged, &Store::threadsChanged, &Store::snapshotChanged})
        connect(m_store, change, m_quiet, restartQuiet);
    FirstPaint::after(m_window.get(), m_quiet, restartQuiet);
}

OrvaneApp::~OrvaneApp()
{
    // The windows and their views hold the store: they go first.
    m_updateWindow.reset();
    m_window.reset();
}

QUrl OrvaneApp::serviceOrigin()
{
    return QUrl(QStringLiteral(ORVANE_ORIGIN));
}

bool OrvaneApp::isLocalTestingOrigin(const QUrl &origin)
{
    return origin.scheme() == QLatin1String("http") && origin.host() == QLatin1String("127.0.0.1") &&
           origin.port() > 0 && (origin.path().isEmpty() || origin.path() == QLatin1String("/"));
}

Relay *OrvaneApp::makeRelay(const QUrl &origin)
{
    const bool testing = isLocalTestingOrigin(origin);
    // A local build keeps its session in the keychain like the real one, so restore works.
    return new Relay(origin, testing, testing ? std::optional<bool>(true) : std::nullopt);
}

void OrvaneApp::show()
{
    // The launch task starts once the window's content is on screen, outside the consent gate:
    // after its first paint, so a restore's keychain read (which loads the secret service's
    // libraries) never holds up the first screen.
    auto *launcher = LaunchChoice::Launcher::forProcess(m_store, this);
    m_window->rootView()->awaitLaunch(launcher);
    FirstPaint::after(m_window.get(), launcher, [launcher] { launcher->start(); });
    QTimer::singleShot(durations::scaled(unpaintedLaunchDelay), launcher, &LaunchChoice::Launcher::start);
    m_window->show();
}
