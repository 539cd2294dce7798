#pragma once
// The pictures the user imported from his own computer as wallpapers ("photos.json" and two
// JPEG renditions per picture in one folder), and the theme ids hidden on this computer
// (the user setting "deletedThemes.v1"). Imports decode and encode on the library's own
// worker thread, one after another, and change the index only back on the GUI thread, so two
// imports never interleave on "photos.json"; a failed import leaves no file and no index
// change behind. GUI thread only.

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>

class QThreadPool;

class ThemeLibrary
{
public:
    // What a folder of the library or of an upload that cannot be made fails with ("%1": its path).
    static inline const QString msgCannotCreateFolder = QStringLiteral("无法创建文件夹“%1”");

    struct Photo
    {
        QString id;
        QString name;
        // The theme row the rest of the themes code passes around for this picture.
        QJsonObject row() const;
    };

    // Opens the library in `directory` (the user's "OrvaneAI/ThemeLibrary" when empty),
    // creating the folder. Throws PlatformError when the folder cannot be created or the index
    // cannot be read or is not an array of {"id", "name"} objects whose ids are picture ids.
    explicit ThemeLibrary(QString directory = {});
    ~ThemeLibrary();

    static QString defaultDirectory();

    const QString &directory() const { return m_directory; }
    const QList<Photo> &photos() const { return m_photos; }
    const QSet<QString> &deleted() const { return m_deleted; }
    // The file of a picture reference ("custom-…" or "custom-…-thumb").
    QString file(const QString &reference) const;

    // Adds an id to the hidden list and rewrites the setting, sorted.
    void hide(const QString &id);
    // Empties the hidden list and removes the setting.
    void restoreHidden();

    // Imports the picture at `path`. Throws RelayError with the user's text or PlatformError.
    QCoro::Task<Photo> importPhoto(QString path);

    static QString photoId(const QString &reference); // "custom-x-thumb" → "custom-x"
    // Whether `id` is a picture id that may become part of a file name in the folder: "custom-"
    // and up to 64 letters, digits, "-" and "_", not ending in "-thumb".
    static bool isPhotoId(const QString &id);

private:
    QCoro::Task<Photo> doImport(QString path);
    void writeIndex(const QList<Photo> &photos) const;

    QString m_directory;
    QList<Photo> m_photos;
    QSet<QString> m_deleted;
    std::unique_ptr<QThreadPool> m_worker;
    // Expires with the library: an import whose library went away meanwhile touches nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
