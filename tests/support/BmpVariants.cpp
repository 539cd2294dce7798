/*
 * Builds BMP files in memory from a table of layouts, along with the picture each should decode
 * to. all() passes each layout to build() twice, bottom-up and top-down, and derives the damaged
 * files from the result by cutting bytes or moving the data offset. build() writes a pixel into
 * the file and into the expected image from the same pattern function, so the two agree by
 * construction. The offsets it returns in Built tell all() where the headers, masks, table and
 * rows lie.
 */
#include "BmpVariants.h"

#include <QtEndian>

namespace bmpVariants {

namespace {

constexpr int width = 37;
constexpr int height = 23;

enum class Header { Core, Info, V4 };

// One row of the table in all(), filled by position. `alpha` needs `bitFields` as well: without it
// build() would write no alpha into the file while the expected image still had it.
struct Layout
{
    const char *name;
    int bits;
    Header header = Header::Info;
    int tableColours = 0; // entries written to the colour table
    bool bitFields = false;
    bool alpha = false; // a V4 header's alpha mask
};

// 53 is odd, so the red value differs for each of the 256 possible indexes and no two entries look
// alike. The mask also wraps negative blues: index 9 gives 255 - 279 = -24, which becomes 232.
QRgb paletteColour(int index)
{
    return qRgb((index * 53 + 20) & 0xff, (index * 97 + 40) & 0xff, (255 - index * 31) & 0xff);
}

// The remainder keeps the index inside a short table: with 6 colours, (2, 1) gives 6 + 5 + 2 = 13,
// so entry 1.
int paletteIndex(int x, int y, int colours)
{
    return (x * 3 + y * 5 + x * y) % colours;
}

// The colour the file holds at (x, y), for a layout without a colour table.
QRgb directColour(const Layout &layout, int x, int y)
{
    if (layout.bits == 16) // five, six and five bits, as Qt widens them
        return qRgb(((x + y) % 32) * 8, ((x * 2 + y) % 64) * 4, ((y * 3 + x) % 32) * 8);
    const int alpha = layout.alpha ? (x * 7 + y * 13) & 0xff : 0xff;
    return qRgba((x * 7) & 0xff, (y * 11) & 0xff, (x * y) & 0xff, alpha);
}

// The offsets count from the start of the file and keep masksStart <= tableStart <= headers. Two
// equal neighbours mean that the block between them is empty.
struct Built
{
    QByteArray bytes;
    QImage pixels;
    int headers = 0;    // where the rows begin
    int tableStart = 0; // where the colour table begins (= headers without one)
    int masksStart = 0; // where masks after the header begin (= tableStart without them)
};

Built build(const Layout &layout, bool topDown)
{
    const int infoSize = layout.header == Header::Core ? 12 : layout.header == Header::Info ? 40 : 108;
    // A V4 header has its masks inside its 108 bytes, so only the 40-byte header adds three 4-byte
    // masks behind it. With masks and no table, that puts masksStart at 54 and both tableStart and
    // headers at 66.
    const int masksAfter = layout.header == Header::Info && layout.bitFields ? 12 : 0;
    // The older header's table has three bytes an entry; the others have a fourth, which stays
    // zero.
    const int entry = layout.header == Header::Core ? 3 : 4;
    const bool indexed = layout.bits <= 8;
    const int colours = indexed ? (layout.tableColours ? layout.tableColours : 1 << layout.bits) : 0;
    // Rows are rounded up to whole 4-byte units. At 24 bits, 37 pixels need 111 bytes and the row
    // takes 112; at 1 bit they need 5 bytes and the row takes 8.
    const int rowBytes = (width * layout.bits + 31) / 32 * 4;
    Built built;
    built.masksStart = 14 + infoSize;
    built.tableStart = built.masksStart + masksAfter;
    built.headers = built.tableStart + layout.tableColours * entry;
    QByteArray &bytes = built.bytes;
    // The zero fill is needed: indexed pixels are ORed into their bytes, and the row padding and
    // the header fields not written below rely on it.
    bytes = QByteArray(built.headers + rowBytes * height, '\0');
    char *d = bytes.data();
    d[0] = 'B';
    d[1] = 'M';
    qToLittleEndian<quint32>(bytes.size(), d + 2);
    qToLittleEndian<quint32>(built.headers, d + 10);
    qToLittleEndian<quint32>(infoSize, d + 14);
    const int storedHeight = topDown ? -height : height;
    // This header stores width and height in 16 bits, so its later fields sit at other offsets
    // than in the longer headers.
    if (layout.header == Header::Core) {
        qToLittleEndian<qint16>(width, d + 18);
        qToLittleEndian<qint16>(storedHeight, d + 20);
        qToLittleEndian<quint16>(1, d + 22);
        qToLittleEndian<quint16>(layout.bits, d + 24);
    } else {
        qToLittleEndian<qint32>(width, d + 18);
        qToLittleEndian<qint32>(storedHeight, d + 22);
        qToLittleEndian<quint16>(1, d + 26);
        qToLittleEndian<quint16>(layout.bits, d + 28);
        qToLittleEndian<quint32>(layout.bitFields ? 3 : 0, d + 30);
        qToLittleEndian<quint32>(rowBytes * height, d + 34);
        qToLittleEndian<quint32>(2835, d + 38);
        qToLittleEndian<quint32>(2835, d + 42);
        // Colours used: a short table says how short; a full one says 0 (all the bits can name).
        const bool shortTable = layout.tableColours && (!indexed || layout.tableColours < (1 << layout.bits));
        // 12 colours at 8 bits are written as 12, and 256 as 0. The 24-bit file's unused table is
        // written as 16, since its bit count implies no table.
        qToLittleEndian<quint32>(shortTable ? layout.tableColours : 0, d + 46);
    }
    // Masks: red, green, blue (and alpha in a V4 header). The 32-bit masks put red lowest, the
    // reverse of a plain 32-bit file, so only honoured masks give the right colours.
    quint32 masks[4] = {0, 0, 0, 0};
    if (layout.bits == 16) {
        masks[0] = 0xf800;
        masks[1] = 0x07e0;
        masks[2] = 0x001f;
    } else if (layout.alpha) {
        // With alpha, the colours keep the plain order, blue lowest, and the top byte carries
        // alpha. This layout therefore tests whether alpha is read, not whether the colours are
        // reordered.
        masks[0] = 0x00ff0000;
        masks[1] = 0x0000ff00;
        masks[2] = 0x000000ff;
        masks[3] = 0xff000000;
    } else {
        masks[0] = 0x000000ff;
        masks[1] = 0x0000ff00;
        masks[2] = 0x00ff0000;
    }
    if (layout.bitFields) {
        // In a V4 header the masks follow the first 40 header bytes, at 54; masksStart would be
        // 122 there, past the whole header.
        const int at = layout.header == Header::V4 ? 14 + 40 : built.masksStart;
        for (int i = 0; i < (layout.header == Header::V4 ? 4 : 3); ++i)
            qToLittleEndian<quint32>(masks[i], d + at + i * 4);
        if (layout.header == Header::V4)
            qToLittleEndian<quint32>(0x73524742, d + 14 + 56); // "sRGB"
    }
    for (int i = 0; i < layout.tableColours; ++i) {
        const QRgb colour = paletteColour(i);
        char *at = d + built.tableStart + i * entry;
        at[0] = char(qBlue(colour));
        at[1] = char(qGreen(colour));
        at[2] = char(qRed(colour));
    }
    built.pixels = QImage(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // A bottom-up file stores the last picture row first: y = 0 goes to file row 22 and y = 22
        // to row 0.
        const int fileRow = topDown ? y : height - 1 - y;
        char *row = d + built.headers + fileRow * rowBytes;
        for (int x = 0; x < width; ++x) {
            if (indexed) {
                const int index = paletteIndex(x, y, colours);
                built.pixels.setPixel(x, y, paletteColour(index));
                const int bit = x * layout.bits;
                // The leftmost pixel takes the highest bits of a byte. At 4 bits, x = 2 starts at
                // bit 8, so byte 1 with shift 4, and x = 3 at bit 12, so byte 1 with shift 0.
                const int shift = 8 - layout.bits - bit % 8;
                row[bit / 8] = char(quint8(row[bit / 8]) | (index << shift));
                continue;
            }
            const QRgb colour = directColour(layout, x, y);
            built.pixels.setPixel(x, y, colour);
            // directColour() gives multiples of 8, 4 and 8 here, so the divisions lose nothing. At
            // (1, 2) the colour is 24, 16, 56, which packs as 3, 4, 7 into 0x1887.
            if (layout.bits == 16) {
                const auto value =
                    quint16((qRed(colour) / 8) << 11 | (qGreen(colour) / 4) << 5 | qBlue(colour) / 8);
                qToLittleEndian<quint16>(value, row + x * 2);
            } else if (layout.bits == 24) {
                row[x * 3] = char(qBlue(colour));
                row[x * 3 + 1] = char(qGreen(colour));
                row[x * 3 + 2] = char(qRed(colour));
            } else {
                // The three branches must match the masks chosen above. Without alpha the top byte
                // stays zero in the file, while the expected pixel is opaque.
                quint32 value = 0;
                if (!layout.bitFields)
                    value =
                        quint32(qBlue(colour)) | quint32(qGreen(colour)) << 8 | quint32(qRed(colour)) << 16;
                else if (layout.alpha)
                    value = quint32(qBlue(colour)) | quint32(qGreen(colour)) << 8 |
                            quint32(qRed(colour)) << 16 | quint32(qAlpha(colour)) << 24;
                else
                    value =
                        quint32(qRed(colour)) | quint32(qGreen(colour)) << 8 | quint32(qBlue(colour)) << 16;
                qToLittleEndian<quint32>(value, row + x * 4);
            }
        }
    }
    return built;
}

// Takes its own copy, so the caller's intact file can be used again for the next variant.
QByteArray withOffset(QByteArray bytes, int offset)
{
    qToLittleEndian<quint32>(offset, bytes.data() + 10);
    return bytes;
}

} // namespace

// The 12 layouts give four variants each, the two with masks behind the header one more, and the
// six with a colour table two more: 62 for each row order, 124 in all.
QList<Variant> all()
{
    const QList<Layout> layouts{
        {"1 bit", 1, Header::Info, 2},
        {"4 bits", 4, Header::Info, 16},
        {"4 bits, 6 colours", 4, Header::Info, 6},
        {"8 bits", 8, Header::Info, 256},
        {"8 bits, 12 colours", 8, Header::Info, 12},
        {"8 bits, OS/2 header", 8, Header::Core, 256},
        {"16 bits, bit-field masks", 16, Header::Info, 0, true},
        {"24 bits", 24},
        {"24 bits, unused colour table", 24, Header::Info, 16},
        {"32 bits", 32},
        {"32 bits, bit-field masks", 32, Header::Info, 0, true},
        {"32 bits, V4 header with alpha mask", 32, Header::V4, 0, true, true},
    };
    QList<Variant> variants;
    for (const Layout &layout : layouts) {
        for (const bool topDown : {false, true}) {
            const Built built = build(layout, topDown);
            const QByteArray name = QByteArray(layout.name) + (topDown ? ", top-down" : ", bottom-up");
            const QByteArray &bytes = built.bytes;
            const int rows = bytes.size() - built.headers;
            variants.append({name + ", whole", bytes, built.pixels, Expect::Shows});
            // At 24 bits the missing byte is mere row padding, with no pixel lost, and the file is
            // still expected to be refused.
            variants.append(
                {name + ", without its last byte", bytes.chopped(1), built.pixels, Expect::Refused});
            variants.append({name + ", cut halfway through its rows", bytes.left(built.headers + rows / 2),
                             built.pixels, Expect::Refused});
            // Half of the header's size past its start: offset 34 for the 40-byte header, 20 for
            // the 12-byte one and 68 for V4.
            variants.append({name + ", offset inside the info header",
                             withOffset(bytes, 14 + (built.masksStart - 14) / 2), built.pixels,
                             Expect::Refused});
            if (built.tableStart > built.masksStart)
                variants.append({name + ", offset inside the masks", withOffset(bytes, built.masksStart + 4),
                                 built.pixels, Expect::Refused});
            // (A direct-colour file's table is not read: an offset into it just says where the
            // rows begin.)
            if (layout.bits <= 8)
                variants.append({name + ", offset inside the colour table",
                                 withOffset(bytes, built.tableStart + (built.headers - built.tableStart) / 2),
                                 built.pixels, Expect::Refused});
            // Rows given in full, but where the table should be: a file without its colour table.
            if (layout.bits <= 8) {
                // The table is cut out, and the size field and offset are then set to match, so
                // only the header still implies a table. For the 1-bit file the rows move from 62
                // to 54, and a reader that trusts the offset alone would take row bytes for
                // colours.
                QByteArray withoutTable = bytes.left(built.tableStart) + bytes.mid(built.headers);
                qToLittleEndian<quint32>(withoutTable.size(), withoutTable.data() + 2);
                variants.append({name + ", without its colour table",
                                 withOffset(withoutTable, built.tableStart), built.pixels, Expect::Refused});
            }
        }
    }
    return variants;
}

// QImage's comparison also looks at the format, so both sides need the same one. Premultiplying
// makes fully transparent pixels equal whatever colour they held.
QImage comparable(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace bmpVariants
