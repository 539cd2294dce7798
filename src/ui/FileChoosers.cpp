#include "ui/FileChoosers.h"

#include "model/ImageDecoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <algorithm>

namespace FileChoosers {

QString picturesFolder()
{
    // Without a configured Pictures folder, the location falls back to home itself.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QStringList imageFilters(const QString &allLabel)
{
    const QMimeDatabase mimes;
    QStringList patterns;
    QStringList perType;
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    for (const QByteArray &format : imageDecoding::rasterFormats) {
        if (!readable.contains(format))
            continue;
        const QMimeType type = mimes.mimeTypeForName(QStringLiteral("image/") + QString::fromLatin1(format));
        if (!type.isValid() || type.globPatterns().isEmpty())
            continue;
        for (const QString &pattern : type.globPatterns())
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        perType.append(type.filterString());
    }
    return QStringList{allLabel + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')')} +
           perType;
}

bool portalChooserInstalled(const QStringList &dataDirs)
{
    // Asked before the application object exists, on every start: the portal's service is looked
    // for first, and the portal descriptions are read only where it is installed. The names are
    // compared by hand (a name filter would build a regular expression).
    const auto service = [](const QString &dir) {
        return QFileInfo::exists(dir +
                                 QStringLiteral("/dbus-1/services/org.freedesktop.portal.Desktop.service"));
    };
    if (std::none_of(dataDirs.begin(), dataDirs.end(), service))
        return false;
    for (const QString &dir : dataDirs) {
        const QString folder = dir + QStringLiteral("/xdg-desktop-portal/portals/");
        for (const QString &name : QDir(folder).entryList(QDir::Files)) {
            if (!name.endsWith(QLatin1String(".portal")))
                continue;
            QFile file(folder + name);
            // A portal description is a few lines; anything larger is not one.
            if (file.open(QIODevice::ReadOnly) &&
                file.read(64 * 1024).contains("org.freedesktop.impl.portal.FileChooser"))
                return true;
        }
    }
    return false;
}

QStringList dataDirs()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_DIRS");
    if (configured.isEmpty())
        return {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return configured.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

} // namespace FileChoosers
