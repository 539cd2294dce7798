#pragma once
// Turns a text into a QR-code picture for phones to scan: the UTF-8 bytes of the text at
// error-correction level "M", each module drawn as 8 × 8 pixels, black on white, without a
// quiet zone (the views pad the picture themselves). Holds no state; every call encodes anew.

#include <QImage>
#include <QString>

namespace DownloadQRCode {

inline constexpr int pixelsPerModule = 8;

// The code picture, or a null image when the text cannot be encoded (empty, or too long for
// the largest code at this level).
QImage image(const QString &text);

} // namespace DownloadQRCode
