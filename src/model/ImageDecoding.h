#pragma once
// The rules every picture decode of the program follows.
//
// Qt's readers share one process-wide allocation limit. It is set once, as the program starts
// and before any thread runs, to `processLimitMiB` (the largest bound below), and nothing changes
// it afterwards: changing it per use from several threads made one decoder's limit apply to
// another's picture. Each decoder instead checks what its read will hold (decodeBytes(): the
// bitmaps and the decoder's own buffers for the whole picture) against its own bound, before
// decoding.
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
// that format. False, leaving the reader without a device, when the bytes are no such format, or
// are a picture whose reader would hand back pixels it never wrote:
// - a BMP whose pixel rows are not all there, counted from a data offset past its headers, masks
//   and colour table (Qt would leave the missing rows as they were in memory);
// - a GIF whose first frame does not cover its canvas and has a colour table of its own that
//   holds the transparent or background index (Qt fills the canvas from that table before it
//   has read it);
// - an animated WebP without alpha whose first frame does not cover its canvas (Qt draws it on
//   a canvas it clears only for pictures with alpha).
// Every other picture either fails its read when cut short or defines every pixel it hands back:
// Qt's GIF reader clears its canvas, a JPEG cut short decodes its missing blocks as grey. The
// device must be open, at its start and not sequential.
bool openRaster(QImageReader &reader, QIODevice *device);

// The size of the picture `reader` decodes, before any scaling; use it instead of
// QImageReader::size(), which is wrong for two formats. A BMP stored top row first declares a
// negative height (Qt reports 19 × -7 and decodes 19 × 7). A GIF is decoded onto its canvas:
// the logical screen its header names, or where a side of it is 0 the first frame's extent
// there; Qt reports the first frame's extent whenever the screen looks too large to it, yet
// still allocates the whole screen. Invalid when the size cannot be read.
QSize size(QImageReader &reader);

// The most memory `reader` holds at once while it decodes, 4 bytes a pixel for every bitmap:
// - JPEG: the bitmap libjpeg decodes, at the scale of eighths (1/8 to 8/8) Qt picks for a scaled
//   size set (the smallest at least that large), and the larger of what comes with it: while
//   libjpeg decodes a picture of several scans (progressive, or a first scan without every
//   component), the coefficients it keeps for the whole picture whatever the scale (2 bytes each,
//   64 a block of 8 × 8 samples of each component); afterwards, the copy Qt scales the bitmap to
//   when the two sizes differ (for a grey picture, through a copy of 4 bytes a pixel). Counted
//   from the frame header and the first scan header, read here before Qt's reader allocates.
// - PNG: the scaled size for 8-bit colour that is not interlaced, else the whole picture, at
//   8 bytes a pixel for 16-bit samples.
// - Other formats: the scaled size when one is set and the reader scales while reading, else
//   size().
// 0 when the size cannot be read or the reader would refuse the headers.
qint64 decodeBytes(QImageReader &reader);

// Decodes what `reader` reads when decodeBytes() is at most `maxBytes`: the bound covers all the
// decoder holds, not only the bitmap it hands back. A null image when it is larger, when the size
// cannot be read, or when the reader reports an error.
QImage read(QImageReader &reader, qint64 maxBytes);

} // namespace imageDecoding
