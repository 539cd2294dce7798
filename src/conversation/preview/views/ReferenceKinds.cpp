#include "conversation/preview/views/ReferenceKinds.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStringList>

namespace ReferenceKinds {

namespace {
// The kinds read as text, in the order they are matched; only "md" is markdown.
const QStringList textKinds{QStringLiteral("md"),   QStringLiteral("txt"), QStringLiteral("csv"),
                            QStringLiteral("json"), QStringLiteral("log"), QStringLiteral("swift"),
                            QStringLiteral("js"),   QStringLiteral("mjs"), QStringLiteral("py")};

QString lowercasedExtension(const QUrl &url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    return name.mid(dot + 1).toLower();
}
} // namespace

Presentation presentation(const QUrl &url)
{
    if (!url.isLocalFile())
        return Presentation::Web;
    const QString extension = lowercasedExtension(url);
    if (extension == QLatin1String("md"))
        return Presentation::Markdown;
    if (textKinds.contains(extension))
        return Presentation::Text;
    return Presentation::File;
}

QString title(const QUrl &url)
{
    if (url.isLocalFile())
        return QFileInfo(url.toLocalFile()).fileName();
    const QString host = url.host();
    return host.isEmpty() ? QStringLiteral("文章预览") : host;
}

FileKind fileKind(const QString &path)
{
    static const QMimeDatabase mimes;
    // By name and content: a PNG saved without extension is still an image, and a binary
    // named ".txt" is not taken for text.
    const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchDefault);
    if (type.inherits(QStringLiteral("application/pdf")))
        return FileKind::Pdf;
    // Some image plugins recognise almost any bytes (TGA); the type must say image as well.
    if (type.name().startsWith(QLatin1String("image/")) && !QImageReader::imageFormat(path).isEmpty())
        return FileKind::Image;
    if (type.inherits(QStringLiteral("text/plain")))
        return FileKind::Text;
    return FileKind::Other;
}

} // namespace ReferenceKinds
