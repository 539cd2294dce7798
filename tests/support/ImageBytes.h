#pragma once
// Pictures as the bytes of an image file, for fixtures that hand images to the client.

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>

namespace imageBytes {
// `image` written in `format` ("PNG", "JPEG", "WEBP", …), with the orientation `transformation`
// recorded in the file where the format has one.
QByteArray encoded(const QImage &image, const char *format = "PNG", QImageIOHandler::Transformations transformation = {});
} // namespace imageBytes
