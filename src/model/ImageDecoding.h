#pragma once
// The rules every picture decode of the program follows.
//
// Qt's readers share one process-wide allocation limit. It is set once, as the program starts
// and before any thread runs, to `processLimitMiB` (the largest bound below), and nothing changes
// it afterwards: changing it per use from several threads made one decoder's limit apply to
// another's picture. Each decoder instead checks the bitmap its read will allocate against its
// own bound, before decoding.
//
// Pictures from outside (the service, a computer, the clipboard, a file the user picks) are read
// only through openRaster() and read(): as the raster format their first bytes name, never as SVG
// (Qt's SVG reader loads the files its <image> elements name while it reads the size) nor by any
// other reader the bytes might wake.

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
// must be open, at its start and not sequential.
bool openRaster(QImageReader &reader, QIODevice *device);

// The size of the picture `reader` decodes, before any scaling; use it instead of
// QImageReader::size(), which is wrong for two formats. A BMP stored top row first declares a
// negative height (Qt reports 19 × -7 and decodes 19 × 7). A GIF is decoded onto its canvas:
// the logical screen its header names, or where a side of it is 0 the first frame's extent
// there; Qt reports the first frame's extent whenever the screen looks too large to it, yet
// still allocates the whole screen. Invalid when the size cannot be read.
QSize size(QImageReader &reader);

// The largest bitmap `reader` will allocate: the scaled size when one is set and the format
// scales while reading (JPEG; PNG only for 8-bit colour, not interlaced), else size(); 4 bytes a
// pixel, 8 for a PNG of 16-bit samples. 0 when the size cannot be read.
qint64 decodeBytes(QImageReader &reader);

// Decodes what `reader` reads when decodeBytes() is at most `maxBytes`. A null image when it is
// larger, when the size cannot be read, or when the reader reports an error.
QImage read(QImageReader &reader, qint64 maxBytes);

} // namespace imageDecoding
