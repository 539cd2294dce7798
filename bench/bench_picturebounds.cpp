// The largest block one decode of a picture allocates, through each decoder of pictures from
// outside: a message image's thumbnail and preview, a theme picture and a theme import. Pass the
// picture files as arguments. Prints, for each file and decoder, whether a picture came out and
// the largest block in bytes and MiB. Built with AddressSanitizer, whose allocation hooks measure
// the blocks (tests/support/Allocations); elsewhere it prints no block sizes.

#include "appearance/ThemePicture.h"
#include "conversation/transcript/MessageImageCache.h"
#include "model/ImageDecoding.h"
#include "support/Allocations.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cstdio>
#include <exception>

namespace {

QString dataUrl(const QByteArray &bytes)
{
    return QStringLiteral("data:image/") + QString::fromLatin1(imageDecoding::rasterFormat(bytes)) +
           QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

// Whether the decoder named `decoder` showed a picture of `bytes`.
bool shows(int decoder, const QByteArray &bytes)
{
    switch (decoder) {
    case 0:
        return !MessageImageCache::decode(dataUrl(bytes), MessageImageCache::thumbnailSide).isNull();
    case 1:
        return !MessageImageCache::decode(dataUrl(bytes), MessageImageCache::previewSide).isNull();
    case 2:
        return !ThemePicture::decode(bytes).isNull();
    default:
        try {
            return !ThemePicture::render(bytes).full.isEmpty();
        } catch (const std::exception &) {
            return false;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const char *const decoders[] = {"message thumbnail", "message preview", "theme picture", "theme import"};
    if (!allocations::available())
        std::printf("(no AddressSanitizer: block sizes are not measured)\n");
    for (int i = 1; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("%s: cannot be read\n", argv[i]);
            continue;
        }
        const QByteArray bytes = file.readAll();
        for (int decoder = 0; decoder < 4; ++decoder) {
            const allocations::Watch watch;
            const bool shown = shows(decoder, bytes);
            const auto largest = qulonglong(watch.largest());
            std::printf("%-28s %-18s %-7s largest block %11llu bytes (%7.1f MiB)\n",
                        qPrintable(QFileInfo(file).fileName()), decoders[decoder],
                        shown ? "shown" : "refused", largest, double(largest) / (1 << 20));
            std::fflush(stdout);
        }
    }
    return 0;
}
