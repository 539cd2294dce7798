#pragma once
// The themes side of the fake service: the registry, the catalogue, the paged community
// collection with its previews, theme pictures under "/themes/" and the theme API ("access",
// "upload", "delete"). Community queries are decoded strictly (RFC 3986: "+" stays "+"), so a
// client that leaves "+" unencoded is caught. Tests edit the public fields between requests.

#include "FakeService.h"

#include <QColor>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class FakeThemes
{
public:
    // Serves the registry at revision 1 with nothing withdrawn, a catalogue of five rows
    // ("theme-1".."theme-5", groups qel/lumeko, "theme-1" and "theme-4" light), 60 community rows and every
    // row's picture and thumbnail.
    explicit FakeThemes(FakeService &service);

    // Registry: served as {"revision", "deleted"} unless `registryBody` is set.
    qint64 revision = 1;
    QStringList deleted;
    std::optional<QByteArray> registryBody;

    QList<QJsonObject> catalogue;
    std::optional<QByteArray> catalogueBody; // served instead of the rows when set
    QList<QJsonObject> community;            // filtered and paged 24 at a time like the service
    std::optional<QByteArray> communityBody; // served instead of the page when set
    bool holdCommunity = false;              // hold community requests back (FakeService::releaseHeld)

    bool canManage = false;
    int accessStatus = 200;
    QSet<int> refusedUploads; // 1-based numbers of uploads the service refuses (status 500)
    bool refuseDelete = false;

    // Records: the decoded query of every community request and the bodies received.
    struct Query
    {
        QString offset, q, appearance, raw;
    };
    QList<Query> queries;
    QList<QJsonObject> uploads;
    QStringList deletions;

    static QJsonObject row(const QString &id, const QString &name, const QString &author,
                           const QString &group, const QString &appearance);
    // A gradient picture, encoded as `format` ("png" or "jpeg").
    static QByteArray picture(QSize size, QColor from, QColor to, const char *format = "png");
    // Serves `bytes` at `path` (a theme picture).
    void servePicture(const QString &path, const QByteArray &bytes);

private:
    FakeService &m_service;
};
