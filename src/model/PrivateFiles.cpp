/*
 * Makes the private root, folders below it and files replaced in one step, turning each failure it
 * detects into a PlatformError.
 */
#include "model/PrivateFiles.h"

#include "model/RelayError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace privatefiles {

QString temporaryRoot()
{
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString root = base.isEmpty() ? QDir::tempPath() + QStringLiteral("/orvane-%1").arg(getuid())
                                        : base + QStringLiteral("/orvane");
    QDir().mkpath(root);
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Judges the folder as it now stands, not the results of the two calls above: it may have
    // existed before, under another owner or as a link.
    const QFileInfo info(root);
    if (!info.isDir() || info.isSymLink() || info.ownerId() != getuid() ||
        (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)))
        throw PlatformError(QStringLiteral("无法创建私有临时目录"));
    return root;
}

void makeFolder(const QString &path)
{
    // mkdir also fails when the path already exists, so a normal return means the folder is new.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw PlatformError(QString::fromLocal8Bit(std::strerror(errno)));
}

void writeFile(const QString &path, const QByteArray &data)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a throw before that leaves
    // an existing file at the path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PlatformError(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw PlatformError(error);
    }
    if (!file.commit())
        throw PlatformError(file.errorString());
}

} // namespace privatefiles
