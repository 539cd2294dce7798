#pragma once
// The application's own icon set, drawn for this project and looked up by symbol name
// ("lock.shield", "gearshape", …). Each icon is one SVG file in src/ui/icons named after its
// symbol; every SVG placed there is compiled in, so adding an icon needs no list edit.
// Icons are drawn in black and tinted to the requested colour when rendered.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace Icons {

// True when the set holds an SVG for the symbol.
bool has(const QString &symbol);

// The symbol as an icon; an empty icon for an unknown symbol.
QIcon icon(const QString &symbol);

// The symbol rendered at `size` device-independent pixels in `color` for `devicePixelRatio`.
// An unknown symbol gives a null pixmap.
QPixmap pixmap(const QString &symbol, const QSize &size, const QColor &color, qreal devicePixelRatio = 1.0);

// The application's icon: the one the application set, else the one compiled in.
QIcon application();

} // namespace Icons
