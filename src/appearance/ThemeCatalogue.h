#pragma once
// The gallery's side of the themes: the browsing choices (collection, search, appearance
// filter), the page of rows it shows from the "local" or "community" collection, the row picked
// for a preview and its picture, and whether this account may manage the shared themes. Each
// load and preview takes a generation token and applies its result only while the token is
// current. Reads through ThemeSources; reports outcomes through `statusRaised`.
// GUI thread only.

#include <QCoroTask>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

class ThemeSources;

class ThemeCatalogue : public QObject
{
    Q_OBJECT

public:
    static constexpr int pageSize = 24; // the gallery pages the community collection by this

    explicit ThemeCatalogue(ThemeSources *sources, QObject *parent = nullptr);

    bool canManage() const { return m_canManage; } // accessChanged

    // The preview (selectionChanged).
    const std::optional<QJsonObject> &selected() const { return m_selected; }
    const QImage &preview() const { return m_preview; }

    // The page (pageChanged).
    const QList<QJsonObject> &rows() const { return m_rows; }
    int total() const { return m_total; }
    int offset() const { return m_offset; }
    bool busy() const { return m_busy; }
    // The last page load failed (its reason went out as the status).
    bool loadFailed() const { return m_loadFailed; }

    // Browsing choices (browsingChanged): "community" or "local"; search text; "", "light" or "dark".
    const QString &collection() const { return m_collection; }
    const QString &search() const { return m_search; }
    const QString &filter() const { return m_filter; }
    void setCollection(const QString &collection);
    void setSearch(const QString &search);
    void setFilter(const QString &filter);

    // Reads the registry, the access check and the page at `offset` of the chosen collection.
    QCoro::Task<> load(int offset);
    // Picks a row and reads its preview picture.
    QCoro::Task<> select(QJsonObject row);
    // A preview under way is dropped.
    void cancelPreview();
    // No row stays picked, and a preview under way is dropped.
    void clearSelection();
    // Takes the rows the registry withdrew off the page shown.
    void dropWithdrawn();

    // The community page's public path: every query value percent-encoded, "+" included, so
    // that a service decoding forms reads the same text as one decoding RFC 3986.
    static QString communityPath(int offset, const QString &search, const QString &filter);

Q_SIGNALS:
    void loadStarted();
    void accessChanged();
    void selectionChanged();
    void pageChanged();
    void browsingChanged();
    void statusRaised(const QString &status);

private:
    void setSelection(std::optional<QJsonObject> row, QImage preview);
    void setPage(QList<QJsonObject> rows, int total, std::optional<int> offset);
    void setBusy(bool busy);
    void setCanManage(bool canManage);

    ThemeSources *m_sources;
    bool m_canManage = false;
    std::optional<QJsonObject> m_selected;
    QImage m_preview;
    QList<QJsonObject> m_rows;
    int m_total = 0;
    int m_offset = 0;
    bool m_busy = false;
    bool m_loadFailed = false;
    QString m_collection = QStringLiteral("community");
    QString m_search;
    QString m_filter;
    QUuid m_loadGeneration = QUuid::createUuid();
    QUuid m_previewGeneration = QUuid::createUuid();
};
