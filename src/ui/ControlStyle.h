#pragma once
// The application's style: Fusion, with outlines that stand out on a dark window. Fusion draws
// the outline of check boxes, radio buttons, text fields, spin boxes, editable combo boxes and
// slider grooves as a darker shade of the window colour, which on a dark window is nearly the
// window itself. On a dark palette those controls are drawn with a window colour whose darker
// shade is a clear grey; everything else, and every control on a light palette, is plain Fusion.
// The menu bar's and tool bars' overflow arrows are read only when first drawn, so building a
// menu bar loads no image format plugin. GUI thread only.

#include <QHash>
#include <QPalette>
#include <QProxyStyle>

class ControlStyle : public QProxyStyle
{
    Q_OBJECT

public:
    ControlStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    // Fusion's, except that the tool bar extension arrows are read when first drawn.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

private:
    // `palette` with the window colour Fusion derives the dark outline from. Kept per source
    // palette, so Fusion's pixmap caches (keyed by the palette) keep hitting across repaints, and
    // per result, which maps to itself.
    const QPalette &outlined(const QPalette &palette) const;

    mutable QHash<qint64, QPalette> m_outlined;
};
