#pragma once
// The rules every picture decode of the program follows.
//
// Qt's readers share one process-wide allocation limit. It is set once, as the program starts
// and before any thread runs, to `processLimitMiB` (the largest bound below), and nothing changes
// it afterwards: changing it per use from several threads made one decoder's limit apply to
// another's picture. Each decoder instead checks the bitmap its read will allocate against its
// own bound, before decoding.
//
// Pictures from outside (the service, a computer) are read only as the raster format their first
// bytes name, never as SVG (Qt's SVG reader loads the files its <image> elements name while it
// reads the size) nor by any other reader the bytes might wake.

#include <QByteArray>
#include <QImage>
#include <QList>

class QIODevice;
class QImageReader;

namespace imageDecoding {

// Qt's process-wide limit, in MiB: room for an imported 80-megapixel picture with its reader's
// own buffers.
inline constexpr int processLimitMiB = 400;

// Bytes of a bitmap of `size` at 4 bytes a pixel; 0 for an empty or invalid size.
qint64 bitmapBytes(QSize size);

// The raster format `head` (a file's first bytes) begins with: one of rasterFormats, empty for
// anything else, SVG included.
QByteArray rasterFormat(const QByteArray &head);
// Every format rasterFormat() names (Qt's format names).
inline const QList<QByteArray> rasterFormats{"png", "jpeg", "gif", "webp", "bmp", "tiff"};

// Points `reader` at `device` for the raster format the device's bytes begin with, and only
// that format. False, leaving the reader without a device, when the bytes are no such format or
// are a BMP whose pixel rows are not all there, counted from a data offset past its headers,
// masks and colour table (Qt would leave the missing rows as they were in memory). Every other
// format either fails its read when cut short or defines every pixel it hands back. The device
// must be open and at its start.
bool openRaster(QImageReader &reader, QIODevice *device);

// The bitmap `reader` will allocate: the scaled size when one is set and its format scales
// while reading, else the declared size; 4 bytes a pixel. 0 when the size cannot be read.
qint64 decodeBytes(QImageReader &reader);

// Decodes what `reader` reads when decodeBytes() is at most `maxBytes`. A null image when it is
// larger, when the size cannot be read, or when the reader reports an error.
QImage read(QImageReader &reader, qint64 maxBytes);

} // namespace imageDecoding
