/*
 * Encodes text with libqrencode and enlarges the resulting module matrix into a grayscale image;
 * failures come back as a null image.
 */
#include "extras/DownloadQRCode.h"

#include <cstring>
#include <memory>
#include <qrencode.h>

QImage DownloadQRCode::image(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return {};
    // Version 0 lets the library pick the smallest code that fits the bytes. The deleter frees the
    // code on every return below.
    const std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code || code->width <= 0)
        return {};

    const int modules = code->width;
    QImage picture(modules * pixelsPerModule, modules * pixelsPerModule, QImage::Format_Grayscale8);
    if (picture.isNull())
        return {};
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // The lowest bit of each module's byte says dark (1) or light (0).
            const uchar shade = (code->data[y * modules + x] & 1) ? 0 : 255;
            // The module at x 2, y 1 fills pixel columns 16 to 23 of rows 8 to 15.
            for (int row = 0; row < pixelsPerModule; ++row)
                std::memset(picture.scanLine(y * pixelsPerModule + row) + x * pixelsPerModule, shade,
                            pixelsPerModule);
        }
    }
    return picture;
}
