#pragma once
// The one state object of the themes: the applied wallpaper and its colour scheme, the user's
// adjustments (brightness, transparency, rotation), the gallery's browsing state and page,
// caches of the service's theme rows, the theme registry, and the registry and rotation loops.
// One store per window, created by the workspace with the store's relay; the theme views
// share it. Every asynchronous operation takes a generation token when it starts and applies
// its result only while the token is current, and re-checks that the store still exists after
// every suspension. Every outcome and failure is reported in `status`; nothing raises a dialog.
// GUI thread only.

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class Relay;
#include "appearance/ThemeLibrary.h"

class ThemeStore : public QObject
{
    Q_OBJECT

public:
    enum class Scheme { Light, Dark };

    static constexpr int pageSize = 24; // the gallery pages the community collection by this
    static inline const QString defaultTheme = QStringLiteral("default");

    // Opens `library`, or the user's own picture library when none is given; a library that
    // cannot be opened leaves the store working without local pictures (`libraryError`).
    explicit ThemeStore(Relay *relay, std::unique_ptr<ThemeLibrary> library = nullptr,
                        QObject *parent = nullptr);
    ~ThemeStore() override;

    Relay *relay() const { return m_relay; }
    ThemeLibrary *library() const { return m_library.get(); }

    // Access and library (accessChanged).
    const QString &libraryError() const { return m_libraryError; }
    bool canManage() const { return m_canManage; }

    // The applied theme (wallpaperChanged): picture and scheme are absent together.
    const QImage &image() const { return m_image; }
    std::optional<Scheme> appearance() const { return m_appearance; }
    const QString &current() const { return m_current; }

    // The gallery's preview (selectionChanged).
    const std::optional<QJsonObject> &selected() const { return m_selected; }
    const QImage &preview() const { return m_preview; }

    // The gallery's page (pageChanged).
    const QList<QJsonObject> &rows() const { return m_rows; }
    int total() const { return m_total; }
    int offset() const { return m_offset; }
    bool busy() const { return m_busy; }
    // The last page load failed (its reason is in status): what "重试" is for.
    bool loadFailed() const { return m_loadFailed; }

    const QString &status() const { return m_status; } // statusChanged
    void setStatus(const QString &status);

    // Browsing choices (browsingChanged): "community" or "local"; search text; "", "light" or "dark".
    const QString &collection() const { return m_collection; }
    const QString &search() const { return m_search; }
    const QString &filter() const { return m_filter; }
    void setCollection(const QString &collection);
    void setSearch(const QString &search);
    void setFilter(const QString &filter);

    // Adjustments (settingsChanged). The setters store and write the user setting without
    // clamping; those of rotation, group and interval restart the rotation loop.
    double brightness() const { return m_brightness; }
    double transparency() const { return m_transparency; }
    bool rotation() const { return m_rotation; }
    const QString &group() const { return m_group; }
    int interval() const { return m_interval; }
    void setBrightness(double value);
    void setTransparency(double value);
    void setRotation(bool on);
    void setGroup(const QString &group);
    void setInterval(int seconds);

    // Operations. Each reports through the published state and never throws, except
    // loadLocal, resolve and imageData, which fail with the user's text.
    QCoro::Task<> restore();
    QCoro::Task<> apply(QString id);
    QCoro::Task<QList<QJsonObject>> loadLocal();
    QCoro::Task<QJsonObject> resolve(QString id);
    QCoro::Task<> load(int offset);
    QCoro::Task<> select(QJsonObject row);
    QCoro::Task<QByteArray> imageData(QString path);
    QCoro::Task<> importPhotos(QStringList files);
    QCoro::Task<> deleteTheme(QString id);
    QCoro::Task<> restoreDeleted();

    // The community page's public path: every query value percent-encoded, "+" included, so
    // that a service decoding forms reads the same text as one decoding RFC 3986.
    static QString communityPath(int offset, const QString &search, const QString &filter);

    // Whether the application is active; the loops only work while it is. Tests replace it.
    void setApplicationActive(std::function<bool()> active) { m_applicationActive = std::move(active); }
    bool watching() const; // the registry loop runs
    bool rotationLoopRunning() const;
    std::optional<qint64> sharedRevision() const { return m_sharedRevision; }
    const QSet<QString> &globalDeleted() const { return m_globalDeleted; }

Q_SIGNALS:
    void accessChanged();
    void wallpaperChanged();
    void selectionChanged();
    void pageChanged();
    void statusChanged();
    void browsingChanged();
    void settingsChanged();

private:
    class PendingSettings;

    // Stores an adjustment: seen at once by every reader in the process, written to the disk a
    // moment after the last change (and when the store ends), so a slider drag writes once.
    void save(const QString &key, const QVariant &value);
    QCoro::Task<bool> doApply(QString id);
    QCoro::Task<QList<QJsonObject>> doLoadLocal();
    QCoro::Task<QJsonObject> doResolve(QString id);
    QCoro::Task<> doLoad(int offset);
    QCoro::Task<> doSelect(QJsonObject row);
    QCoro::Task<QByteArray> doImageData(QString path);
    QCoro::Task<> doImportPhotos(QStringList files);
    QCoro::Task<> doDeleteTheme(QString id);
    QCoro::Task<> doRestoreDeleted();
    QCoro::Task<> doRestore();

    // Registry and rotation.
    QCoro::Task<> refreshShared();
    void startWatching();
    void schedule();
    QCoro::Task<> watchTick();
    QCoro::Task<> rotationTick(quint64 generation);
    void armRotation();

    bool hidden(const QString &id) const; // withdrawn for everyone or hidden on this computer
    void setSelection(std::optional<QJsonObject> row, QImage preview);
    void setPage(QList<QJsonObject> rows, int total, std::optional<int> offset);
    void setBusy(bool busy);
    void setCanManage(bool canManage);
    void setWallpaper(QImage image, std::optional<Scheme> scheme, QString current);

    Relay *m_relay;
    std::unique_ptr<ThemeLibrary> m_library;
    QString m_libraryError;
    bool m_canManage = false;
    QSet<QString> m_globalDeleted;
    std::optional<qint64> m_sharedRevision;
    QImage m_image;
    std::optional<Scheme> m_appearance;
    QString m_current = defaultTheme;
    std::optional<QJsonObject> m_selected;
    QImage m_preview;
    QList<QJsonObject> m_rows;
    int m_total = 0;
    int m_offset = 0;
    bool m_busy = false;
    bool m_loadFailed = false;
    QString m_status;
    QString m_collection = QStringLiteral("community");
    QString m_search;
    QString m_filter;
    double m_brightness = 100;
    double m_transparency = 75;
    bool m_rotation = false;
    QString m_group = QStringLiteral("qel");
    int m_interval = 300;
    QList<QJsonObject> m_local;
    QHash<QString, QJsonObject> m_catalog;
    QUuid m_loadGeneration = QUuid::createUuid();
    QUuid m_previewGeneration = QUuid::createUuid();
    QUuid m_applyGeneration = QUuid::createUuid();

    std::unique_ptr<PendingSettings> m_settings;
    QTimer *m_settingsWrite;
    std::function<bool()> m_applicationActive;
    QTimer *m_watchTimer = nullptr; // created by the first startWatching(), never removed
    QTimer *m_rotationTimer;
    quint64 m_rotationGeneration = 0; // renewed by every schedule(): an older tick stops
    // The theme the rotation tried last when applying it failed: the next tick moves on from
    // it instead of retrying the same broken theme for ever.
    QString m_rotationCursor;
};
