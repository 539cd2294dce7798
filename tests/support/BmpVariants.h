#pragma once
// BMP files of every common layout, written here byte by byte, for tests of the picture readers:
// bottom-up and top-down (a negative height); 1, 4, 8, 16, 24 and 32 bits a pixel; with a full,
// a short and an unused colour table; with bit-field masks after the header or inside a V4
// header; the OS/2 header; each whole, cut short, and with its data offset pointing into its
// headers, its masks or its colour table. Each picture is 37 × 23 pixels (odd, so rows are
// padded) of a pattern that tells every pixel apart.

#include <QByteArray>
#include <QImage>
#include <QList>

namespace bmpVariants {

enum class Expect {
    Shows,   // a whole file: decodes to exactly `pixels`
    Refused, // never shown: its rows are cut short or are not where its offset says
};

struct Variant
{
    QByteArray name; // ASCII, for a test row
    QByteArray bytes;
    QImage pixels; // what the file's rows hold, Format_ARGB32
    Expect expect;
};

QList<Variant> all();

// `image` as premultiplied ARGB32, the form two pictures are compared in.
QImage comparable(const QImage &image);

} // namespace bmpVariants
