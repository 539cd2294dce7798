/*
 * Turns the bytes of a client list into rows for a downloads page and derives what each row shows:
 * an address, a symbol and a file name. parseJSON admits an entry only through pathAccepted, so a
 * row it returns holds either a path relative to the service or a complete https link.
 * isInvitation tells these two apart by the scheme alone, and downloadAddress relies on that to
 * decide whether to prepend the origin.
 */
#include "extras/ClientDownload.h"

#include "model/Json.h"

#include <QJsonDocument>

const QString ClientDownload::invitationPrefix = QStringLiteral("https://testflight.apple.com/join/");

namespace {
const QString installerPrefix = QStringLiteral("/updates/orvaneai/");
}

bool ClientDownload::pathAccepted(const QString &path)
{
    // A path with the installer prefix is settled here and never reaches the invitation test
    // below.
    if (path.startsWith(installerPrefix))
        return !path.contains(QLatin1String("..")) && !path.contains(QLatin1Char('?')) &&
               !path.contains(QLatin1Char('#'));
    return path.startsWith(invitationPrefix);
}

QList<ClientDownload> ClientDownload::parseJSON(const QByteArray &bytes)
{
    QList<ClientDownload> kept;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return kept;
    const QJsonValue items = document.object().value(QStringLiteral("items"));
    if (!items.isArray())
        return kept;
    for (const QJsonValue &value : items.toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject item = value.toObject();
        const QJsonValue path = item.value(QStringLiteral("path"));
        const QJsonValue title = item.value(QStringLiteral("title"));
        // A bad entry is skipped alone, so the rows after it still load.
        if (!path.isString() || !title.isString() || !pathAccepted(path.toString()))
            continue;
        kept.append({path.toString(), title.toString(), path.toString(),
                     json::string(item, QStringLiteral("detail"))});
    }
    return kept;
}

bool ClientDownload::isInvitation() const
{
    return path.startsWith(QLatin1String("https:"));
}

QString ClientDownload::downloadAddress(const QUrl &origin) const
{
    if (isInvitation())
        return path;
    QString base = origin.toString(QUrl::StripTrailingSlash);
    return base + path;
}

QString ClientDownload::iconSymbol() const
{
    // Both tests are case-sensitive and search the whole path, folders included:
    // "/updates/orvaneai/windows/setup.exe" gives "pc".
    if (path.contains(QLatin1String("macos")))
        return QStringLiteral("desktopcomputer");
    if (path.contains(QLatin1String("windows")))
        return QStringLiteral("pc");
    return QStringLiteral("iphone");
}

QString ClientDownload::fileName() const
{
    return path.section(QLatin1Char('/'), -1);
}
