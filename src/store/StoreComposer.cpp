// Images of the composer: from files (dropped, pasted or chosen in the view's open dialog) and
// from the clipboard. At most four per message, each non-empty and at most 3 MB, 8 MB in all; a
// refused batch adds nothing.

#include "store/Store.h"

#include "model/RelayError.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace {
// Turns image files or a clipboard image into attachments and adds them to m_attachments as one
// batch, or leaves that list as it was. importImages and pasteImage both go through appendImages,
// which checks the session and the limits. addImageFiles shares the all-or-nothing loadAll but
// checks count and total itself. In each case setAttachments gets the whole new list, and only
// after the last check.
constexpr qsizetype maximumImages = 4;
constexpr qint64 maximumImageBytes = Attachment::maximumSize;
constexpr qint64 maximumTotalBytes = 8 * 1024 * 1024;

qint64 totalBytes(const QList<Attachment> &images)
{
    qint64 total = 0;
    for (const Attachment &image : images)
        total += image.data.size();
    return total;
}

} // namespace

void Store::appendImages(const QList<Attachment> &images)
{
    if (!canSend() || m_selection.agent == Agent::Claude) {
        setNotice(QStringLiteral("请先选择支持图片的可控制会话"));
        return;
    }
    if (m_attachments.size() + images.size() > maximumImages) {
        setNotice(QStringLiteral("每条消息最多 4 张图片"));
        return;
    }
    // The limits cover the images already attached as well as the new ones. With two 3 MB images
    // attached, a third passes the count and its own size check, but the 9 MB together exceed 8
    // MB, so it is refused and the first two stay.
    const QList<Attachment> combined = m_attachments + images;
    const bool sizeRefused = std::any_of(combined.cbegin(), combined.cend(), [](const Attachment &image) {
        return image.data.isEmpty() || image.data.size() > maximumImageBytes;
    });
    if (sizeRefused || totalBytes(combined) > maximumTotalBytes) {
        setNotice(QStringLiteral("单张图片最多 3 MB，合计最多 8 MB"));
        return;
    }
    setAttachments(combined);
}

// Loads every file or none: the first failure is reported and nothing is returned.
static std::optional<QList<Attachment>> loadAll(const QStringList &paths, QString &failure)
{
    QList<Attachment> loaded;
    try {
        for (const QString &path : paths)
            loaded.append(Attachment::load(path));
    } catch (...) {
        // The exception is current only inside this handler, so its text is taken here. Files
        // loaded before the failure go away with the local list.
        failure = describe(std::current_exception());
        return std::nullopt;
    }
    return loaded;
}

void Store::importImages(const QStringList &paths)
{
    QString failure;
    // Tests whether loading succeeded, not whether the list has entries.
    if (const auto loaded = loadAll(paths, failure))
        appendImages(*loaded);
    else
        setNotice(failure);
}

void Store::pasteImage(const QImage &image)
{
    if (image.isNull())
        return;
    QByteArray png;
    // The writer encodes through this buffer straight into png, without a temporary file.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || png.isEmpty())
        return;
    Attachment pasted;
    pasted.id = QUuid::createUuid();
    pasted.name = QStringLiteral("粘贴的图片.png");
    pasted.data = png;
    pasted.mime = QStringLiteral("image/png");
    appendImages({pasted});
}

void Store::addImageFiles(const QStringList &paths)
{
    QString failure;
    const auto chosen = loadAll(paths, failure);
    if (!chosen) {
        setNotice(failure);
        return;
    }
    const QList<Attachment> &loaded = *chosen;
    if (m_attachments.size() + loaded.size() > maximumImages) {
        setNotice(QStringLiteral("每条消息最多 4 张图片"));
        return;
    }
    if (totalBytes(m_attachments) + totalBytes(loaded) > maximumTotalBytes) {
        setNotice(QStringLiteral("图片合计不能超过 8 MB"));
        return;
    }
    setAttachments(m_attachments + loaded);
}
