/*
 * Joins the sources, the applied theme, the gallery and the administration part, and forwards
 * their signals so that views listen to one object. Operations are passed on to the part that owns
 * them, while status texts from the parts come back through one setter. A registry read arrives as
 * a signal and makes the store drop withdrawn rows, fall back to the default appearance and clear
 * a withdrawn preview. A timer repeats that read, and a changed revision normally makes the
 * gallery load its current page again.
 */
#include "appearance/ThemeStore.h"

#include "appearance/ThemeAdministration.h"
#include "appearance/ThemeLibrary.h"
#include "model/Durations.h"
#include "model/Json.h"

#include <QPointer>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds watchInterval = 15s;
const QString msgWithdrawn = QStringLiteral("当前主题已被管理员全局删除，已恢复默认外观");

} // namespace

// Members are built in the order the header declares them, not the order written here, so
// m_sources must stay first there: the other parts receive raw pointers to it. Destruction runs in
// reverse, which keeps those pointers valid while their holders live.
ThemeStore::ThemeStore(Relay *relay, std::unique_ptr<ThemeLibrary> library, QObject *parent)
    : QObject(parent), m_sources(std::make_unique<ThemeSources>(relay, std::move(library))),
      m_applied(std::make_unique<AppliedTheme>(m_sources.get())),
      m_catalogue(std::make_unique<ThemeCatalogue>(m_sources.get())),
      m_administration(
          std::make_unique<ThemeAdministration>(m_sources.get(), m_catalogue.get(), m_applied.get()))
{
    connect(m_sources.get(), &ThemeSources::registryRead, this, &ThemeStore::onRegistryRead);

    connect(m_applied.get(), &AppliedTheme::wallpaperChanged, this, &ThemeStore::wallpaperChanged);
    connect(m_applied.get(), &AppliedTheme::settingsChanged, this, &ThemeStore::settingsChanged);
    connect(m_applied.get(), &AppliedTheme::defaultApplied, m_catalogue.get(),
            &ThemeCatalogue::clearSelection);
    connect(m_applied.get(), &AppliedTheme::statusRaised, this, &ThemeStore::setStatus);

    connect(m_catalogue.get(), &ThemeCatalogue::loadStarted, this, &ThemeStore::startWatching);
    connect(m_catalogue.get(), &ThemeCatalogue::accessChanged, this, &ThemeStore::accessChanged);
    connect(m_catalogue.get(), &ThemeCatalogue::selectionChanged, this, &ThemeStore::selectionChanged);
    connect(m_catalogue.get(), &ThemeCatalogue::pageChanged, this, &ThemeStore::pageChanged);
    connect(m_catalogue.get(), &ThemeCatalogue::browsingChanged, this, &ThemeStore::browsingChanged);
    connect(m_catalogue.get(), &ThemeCatalogue::statusRaised, this, &ThemeStore::setStatus);

    connect(m_administration.get(), &ThemeAdministration::statusRaised, this, &ThemeStore::setStatus);
}

// Defined here because the header only forward-declares ThemeAdministration, and unique_ptr needs
// the complete type to delete it.
ThemeStore::~ThemeStore() = default;

void ThemeStore::setStatus(const QString &status)
{
    m_status = status;
    m_showsWithdrawal = false;
    Q_EMIT statusChanged();
}

bool ThemeStore::watching() const
{
    return m_watchTimer != nullptr;
}

QCoro::Task<> ThemeStore::restore()
{
    QPointer<ThemeStore> self(this);
    startWatching();
    try {
        co_await m_sources->refreshShared();
    } catch (...) {
        // A registry that cannot be read must not keep the saved theme from coming back.
    }
    if (!self)
        co_return;
    co_await m_applied->restoreSaved();
}

QCoro::Task<> ThemeStore::apply(QString id)
{
    co_await m_applied->apply(std::move(id));
}

QCoro::Task<> ThemeStore::importPhotos(QStringList files)
{
    return m_administration->importPhotos(std::move(files));
}

QCoro::Task<> ThemeStore::deleteTheme(QString id)
{
    return m_administration->deleteTheme(std::move(id));
}

QCoro::Task<> ThemeStore::restoreDeleted()
{
    return m_administration->restoreDeleted();
}

void ThemeStore::onRegistryRead(bool revisionChanged)
{
    const QSet<QString> &withdrawn = m_sources->globalDeleted();
    if (revisionChanged)
        m_catalogue->dropWithdrawn();
    if (withdrawn.contains(m_applied->current())) {
        // The default appearance applies before the first suspension.
        m_applied->apply(defaultTheme);
        // Must follow apply: a status raised while the default is applied goes through setStatus,
        // which would clear the withdrawal mark.
        showWithdrawal();
    }
    const std::optional<QJsonObject> &selected = m_catalogue->selected();
    if (selected && withdrawn.contains(json::string(*selected, QStringLiteral("id"))))
        m_catalogue->clearSelection();
}

void ThemeStore::showWithdrawal()
{
    setStatus(msgWithdrawn);
    m_showsWithdrawal = true;
}

void ThemeStore::startWatching()
{
    if (m_watchTimer)
        return;
    m_watchTimer = new QTimer(this);
    // Single shot, so watchTick arms the timer again only when it has finished and two ticks never
    // overlap; a slow read delays the next one.
    m_watchTimer->setSingleShot(true);
    connect(m_watchTimer, &QTimer::timeout, this, [this] { watchTick(); });
    m_watchTimer->start(durations::scaled(watchInterval));
}

QCoro::Task<> ThemeStore::watchTick()
{
    QPointer<ThemeStore> self(this);
    if (m_applied->applicationActive()) {
        const std::optional<qint64> before = m_sources->sharedRevision();
        const bool wasLoading = m_catalogue->busy();
        bool read = true;
        try {
            co_await m_sources->refreshShared();
        } catch (...) {
            read = false; // tried again at the next wake-up
        }
        if (!self)
            co_return;
        // The first revision read while a page is loading is that load's own: it reads the
        // registry before its page and drops what the registry withdraws, so loading the page
        // again would only supersede it.
        const bool loadsOwnRead = !before && (wasLoading || m_catalogue->busy());
        // With revision 7 known before and 8 read now, the page is loaded again at its current
        // offset. With none known before and a load in progress, the reload is skipped.
        if (read && m_sources->sharedRevision() != before && !loadsOwnRead) {
            // Saved first because the load can replace the status; the registry signal has already
            // set the mark by now.
            const bool withdrawn = m_showsWithdrawal;
            co_await m_catalogue->load(m_catalogue->offset());
            if (!self)
                co_return;
            if (withdrawn)
                showWithdrawal();
        }
    }
    // Also reached while the application is inactive or after a failed read, so the loop goes on.
    m_watchTimer->start(durations::scaled(watchInterval));
}
