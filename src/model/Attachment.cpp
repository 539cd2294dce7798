#include "model/Attachment.h"

#include "model/RelayError.h"

#include <QFile>
#include <QFileInfo>

namespace {

RelayError sizeError()
{
    return RelayError(QStringLiteral("单张图片不能超过 3 MB"));
}

} // namespace

QString Attachment::sniff(const QByteArray &data)
{
    if (data.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n")))
        return QStringLiteral("image/png");
    if (data.startsWith(QByteArrayLiteral("\xff\xd8\xff")))
        return QStringLiteral("image/jpeg");
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return {};
}

Attachment Attachment::load(const QString &path)
{
    // The size is checked before the file is opened: a huge file is refused without being
    // read, and a pipe or device (size 0) is refused without blocking on it.
    const QFileInfo info(path);
    if (info.exists() && (info.size() <= 0 || info.size() > maximumSize))
        throw sizeError();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(file.errorString());
    // Read one byte more than allowed: a file that grew after the size check is still refused.
    QByteArray data = file.read(maximumSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw PlatformError(file.errorString());
    if (data.isEmpty() || data.size() > maximumSize)
        throw sizeError();

    const QString mime = sniff(data);
    if (mime.isEmpty())
        throw RelayError(QStringLiteral("仅支持 PNG、JPEG、GIF、WebP 图片"));

    Attachment attachment;
    attachment.id = QUuid::createUuid();
    attachment.name = QFileInfo(path).fileName();
    attachment.data = std::move(data);
    attachment.mime = mime;
    return attachment;
}
