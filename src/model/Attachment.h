#pragma once
// One image attached in the composer. The loader accepts only PNG, JPEG, GIF and WebP,
// recognised by their leading bytes (never by the file name), and at most 3 MB; a file's size
// is checked before anything is read, so an oversized file is never loaded into memory.

#include <QByteArray>
#include <QString>
#include <QUuid>

struct Attachment
{
    static constexpr qint64 maximumSize = 3 * 1024 * 1024;

    QUuid id;
    QString name;
    QByteArray data;
    QString mime;

    // Loads the image at `path` with a fresh id. Throws RelayError for an empty, oversized or
    // unsupported file and PlatformError when the file cannot be read.
    static Attachment load(const QString &path);

    // The MIME type of an image by its leading bytes, or "" when it is none of the four kinds.
    static QString sniff(const QByteArray &data);
};
