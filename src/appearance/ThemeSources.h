#pragma once
// Where theme rows and pictures come from: the service's catalogue ("/themes/catalog.json") and
// community previews, the user's picture library, and the registry of themes withdrawn for
// everyone ("/themes/registry.json"). Owns the rows seen so far by id, the registry's state
// (withdrawn ids and revision) and the library. Reads only; what a changed registry means for
// the applied theme and the gallery is decided by whoever listens to `registryRead`.
// GUI thread only.

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

class Relay;
class ThemeLibrary;

class ThemeSources : public QObject
{
    Q_OBJECT

public:
    static inline const QString defaultTheme = QStringLiteral("default");
    // Thrown by a read whose sources went away meanwhile.
    static inline const QString msgClosed = QStringLiteral("主题设置已关闭");
    // A picture of the library that is not (or no longer) in its index.
    static inline const QString msgNoPhoto = QStringLiteral("导入主题不存在");

    // Opens `library`, or the user's own picture library when none is given; a library that
    // cannot be opened leaves the sources working without local pictures (`libraryError`).
    ThemeSources(Relay *relay, std::unique_ptr<ThemeLibrary> library, QObject *parent = nullptr);
    ~ThemeSources() override;

    Relay *relay() const { return m_relay; }
    ThemeLibrary *library() const { return m_library.get(); }
    const QString &libraryError() const { return m_libraryError; }

    std::optional<qint64> sharedRevision() const { return m_sharedRevision; }
    const QSet<QString> &globalDeleted() const { return m_globalDeleted; }
    // Withdrawn for everyone or hidden on this computer.
    bool hidden(const QString &id) const;

    // Keeps a row the service showed, so that applying it later needs no second read.
    void remember(const QJsonObject &row);

    // Reads the registry; throws RelayError or PlatformError when it cannot be read or is not
    // one. Emits registryRead once the new state is in place.
    QCoro::Task<> refreshShared();
    // The row of a theme id, from what is known or read from the service. Throws the user's text.
    QCoro::Task<QJsonObject> resolve(QString id);
    // The service's catalogue and the library's pictures, without hidden themes. Throws.
    QCoro::Task<QList<QJsonObject>> loadLocal();
    // The bytes of a picture: a library file for "custom-…", else the service's. Throws.
    QCoro::Task<QByteArray> imageData(QString path);

Q_SIGNALS:
    // The registry was read; `revisionChanged` when its revision differs from the last one read.
    void registryRead(bool revisionChanged);

private:
    Relay *m_relay;
    std::unique_ptr<ThemeLibrary> m_library;
    QString m_libraryError;
    QSet<QString> m_globalDeleted;
    std::optional<qint64> m_sharedRevision;
    QHash<QString, QJsonObject> m_catalog;
};
