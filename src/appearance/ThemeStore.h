#pragma once
// The themes of one window, as the theme views see them: a facade over its parts, each of which
// owns one part of the state —
//   ThemeSources         rows and pictures: the service's catalogue, community previews, the
//                        picture library, the registry of themes withdrawn for everyone;
//   AppliedTheme         the applied wallpaper and scheme, the adjustments and the rotation loop;
//   ThemeCatalogue       the gallery's browsing choices, page, preview and access;
//   ThemeAdministration  importing, withdrawing, hiding and bringing back themes.
// The store itself owns the status line every part reports to, and the loop that reads the
// registry every 15 seconds while the application is active; it decides what a changed registry
// means for the applied theme and the gallery. One store per window, created by the workspace
// with the store's relay. Every outcome and failure is reported in `status`; nothing raises a
// dialog. GUI thread only.

#include "appearance/AppliedTheme.h"
#include "appearance/ThemeCatalogue.h"
#include "appearance/ThemeLibrary.h"
#include "appearance/ThemeSources.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTimer;
class Relay;
class ThemeAdministration;

class ThemeStore : public QObject
{
    Q_OBJECT

public:
    using Scheme = AppliedTheme::Scheme;

    static constexpr int pageSize = ThemeCatalogue::pageSize;
    static inline const QString &defaultTheme = ThemeSources::defaultTheme;

    // Opens `library`, or the user's own picture library when none is given; a library that
    // cannot be opened leaves the store working without local pictures (`libraryError`).
    explicit ThemeStore(Relay *relay, std::unique_ptr<ThemeLibrary> library = nullptr,
                        QObject *parent = nullptr);
    ~ThemeStore() override;

    Relay *relay() const { return m_sources->relay(); }
    ThemeLibrary *library() const { return m_sources->library(); }

    // Access and library (accessChanged).
    const QString &libraryError() const { return m_sources->libraryError(); }
    bool canManage() const { return m_catalogue->canManage(); }

    // The applied theme (wallpaperChanged): picture and scheme are absent together.
    const QImage &image() const { return m_applied->image(); }
    std::optional<Scheme> appearance() const { return m_applied->appearance(); }
    const QString &current() const { return m_applied->current(); }

    // The gallery's preview (selectionChanged).
    const std::optional<QJsonObject> &selected() const { return m_catalogue->selected(); }
    const QImage &preview() const { return m_catalogue->preview(); }

    // The gallery's page (pageChanged).
    const QList<QJsonObject> &rows() const { return m_catalogue->rows(); }
    int total() const { return m_catalogue->total(); }
    int offset() const { return m_catalogue->offset(); }
    bool busy() const { return m_catalogue->busy(); }
    // The last page load failed (its reason is in status): what "重试" is for.
    bool loadFailed() const { return m_catalogue->loadFailed(); }

    const QString &status() const { return m_status; } // statusChanged
    void setStatus(const QString &status);

    // Browsing choices (browsingChanged): "community" or "local"; search text; "", "light" or "dark".
    const QString &collection() const { return m_catalogue->collection(); }
    const QString &search() const { return m_catalogue->search(); }
    const QString &filter() const { return m_catalogue->filter(); }
    void setCollection(const QString &collection) { m_catalogue->setCollection(collection); }
    void setSearch(const QString &search) { m_catalogue->setSearch(search); }
    void setFilter(const QString &filter) { m_catalogue->setFilter(filter); }

    // Adjustments (settingsChanged). The setters store and write the user setting without
    // clamping; those of rotation, group and interval restart the rotation loop.
    double brightness() const { return m_applied->brightness(); }
    double transparency() const { return m_applied->transparency(); }
    bool rotation() const { return m_applied->rotation(); }
    const QString &group() const { return m_applied->group(); }
    int interval() const { return m_applied->interval(); }
    void setBrightness(double value) { m_applied->setBrightness(value); }
    void setTransparency(double value) { m_applied->setTransparency(value); }
    void setRotation(bool on) { m_applied->setRotation(on); }
    void setGroup(const QString &group) { m_applied->setGroup(group); }
    void setInterval(int seconds) { m_applied->setInterval(seconds); }

    // Operations. Each reports through the published state and never throws, except
    // loadLocal, resolve and imageData, which fail with the user's text.
    QCoro::Task<> restore();
    QCoro::Task<> apply(QString id);
    QCoro::Task<QList<QJsonObject>> loadLocal() { return m_sources->loadLocal(); }
    QCoro::Task<QJsonObject> resolve(QString id) { return m_sources->resolve(std::move(id)); }
    QCoro::Task<> load(int offset) { return m_catalogue->load(offset); }
    QCoro::Task<> select(QJsonObject row) { return m_catalogue->select(std::move(row)); }
    QCoro::Task<QByteArray> imageData(QString path) { return m_sources->imageData(std::move(path)); }
    QCoro::Task<> importPhotos(QStringList files);
    QCoro::Task<> deleteTheme(QString id);
    QCoro::Task<> restoreDeleted();

    static QString communityPath(int offset, const QString &search, const QString &filter)
    {
        return ThemeCatalogue::communityPath(offset, search, filter);
    }

    // Whether the application is active; the loops only work while it is. Tests replace it.
    void setApplicationActive(std::function<bool()> active)
    {
        m_applied->setApplicationActive(std::move(active));
    }
    bool watching() const; // the registry loop runs
    bool rotationLoopRunning() const { return m_applied->rotationLoopRunning(); }
    std::optional<qint64> sharedRevision() const { return m_sources->sharedRevision(); }
    const QSet<QString> &globalDeleted() const { return m_sources->globalDeleted(); }

Q_SIGNALS:
    void accessChanged();
    void wallpaperChanged();
    void selectionChanged();
    void pageChanged();
    void statusChanged();
    void browsingChanged();
    void settingsChanged();

private:
    // What a registry read means here: withdrawn rows leave the page, a withdrawn applied theme
    // gives way to the default appearance, a withdrawn preview is dropped.
    void onRegistryRead(bool revisionChanged);
    void startWatching();
    QCoro::Task<> watchTick();
    // Shows that the applied theme was withdrawn, a notice a reload keeps.
    void showWithdrawal();

    std::unique_ptr<ThemeSources> m_sources;
    std::unique_ptr<AppliedTheme> m_applied;
    std::unique_ptr<ThemeCatalogue> m_catalogue;
    std::unique_ptr<ThemeAdministration> m_administration;
    QString m_status;
    // The status says the applied theme was withdrawn: a reload must not hide that.
    bool m_showsWithdrawal = false;
    QTimer *m_watchTimer = nullptr; // created by the first startWatching(), never removed
};
