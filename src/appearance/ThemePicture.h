#pragma once
// Picture work of the themes: making the two JPEG renditions of an imported picture and
// decoding wallpapers, previews and thumbnails. Pure functions, safe on any thread; the
// callers run them off the GUI thread.

#include <QByteArray>
#include <QImage>

namespace ThemePicture {

// Limits of an imported picture.
inline constexpr qint64 maxSourceBytes = 20 * 1024 * 1024;
inline constexpr qint64 maxSourcePixels = 80'000'000;
inline constexpr int fullSide = 2560;
inline constexpr int thumbnailSide = 360;
inline constexpr int jpegQuality = 88;

struct Renditions
{
    QByteArray full;      // JPEG, longest side at most fullSide, upright
    QByteArray thumbnail; // JPEG, longest side at most thumbnailSide, upright
};

// Both renditions from one decode of `source`, scaled while decoding where the format allows
// (JPEG), so no full-size bitmap of a large photo is kept. Throws RelayError with the user's
// text: "图片格式无效或超过8000万像素", "无法读取此图片", "无法创建主题图片", "主题图片保存失败".
Renditions render(const QByteArray &source);

// Decodes a picture received from the service or read from the library; a null image when the
// bytes are no raster picture (an SVG is never read), would need more than 256 MiB as a bitmap,
// or do not decode whole.
QImage decode(const QByteArray &bytes);

} // namespace ThemePicture
