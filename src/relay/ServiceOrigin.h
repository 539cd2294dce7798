#pragma once
// Addresses below the service origin: the origin's own path with one relative path appended,
// without its query or fragment. The command channel and the HTTP API both start from it.

#include <QString>
#include <QUrl>

namespace serviceorigin {

inline QUrl at(const QUrl &origin, const QString &relative)
{
    QUrl url = origin;
    QString path = origin.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + relative);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace serviceorigin
