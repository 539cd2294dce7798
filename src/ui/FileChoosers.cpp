#include "ui/FileChoosers.h"

#include "model/ImageDecoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStandardPaths>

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
    bool service = false;
    bool chooser = false;
    for (const QString &dir : dataDirs) {
        service =
            service || QFileInfo::exists(
                           dir + QStringLiteral("/dbus-1/services/org.freedesktop.portal.Desktop.service"));
        const QDir portals(dir + QStringLiteral("/xdg-desktop-portal/portals"));
        for (const QFileInfo &entry : portals.entryInfoList({QStringLiteral("*.portal")}, QDir::Files)) {
            QFile file(entry.filePath());
            // A portal description is a few lines; anything larger is not one.
            if (!chooser && file.open(QIODevice::ReadOnly))
                chooser = file.read(64 * 1024).contains("org.freedesktop.impl.portal.FileChooser");
        }
    }
    return service && chooser;
}

QStringList dataDirs()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_DIRS");
    if (configured.isEmpty())
        return {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    return configured.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

} // namespace FileChoosers
