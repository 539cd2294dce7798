/*
 * Encodes a picture in memory: the writer goes through a buffer into the returned bytes.
 */
#include "support/ImageBytes.h"

#include <QBuffer>
#include <QImageWriter>

namespace imageBytes {

QByteArray encoded(const QImage &image, const char *format, QImageIOHandler::Transformations transformation)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Has to be set before write().
    writer.setTransformation(transformation);
    writer.write(image);
    return bytes;
}

} // namespace imageBytes
