#pragma once
// The application's style: Fusion, with outlines that stand out on a dark window. Fusion draws
// the outline of check boxes, radio buttons, text fields, spin boxes, editable combo boxes and
// slider grooves as a darker shade of the window colour, which on a dark window is nearly the
// window itself. On a dark palette those controls are drawn with a window colour whose darker
// shade is a clear grey; everything else, and every control on a light palette, is plain Fusion,
// but for the titles of menu sections, which line up with the items below them.
// The menu bar's and tool bars' overflow arrows are read only when first drawn, so building a
// menu bar loads no image format plugin.
// The keyboard and screen reader conventions every window, sheet and dialog shares live with the
// style, so a new widget follows them without a line of its own, for as long as this style is the
// application's: Return and keypad Enter press a focused push or tool button as Space does
// (`ReturnPresses`), a dialog gives the focus back to the widget it was opened from when it closes
// (`DialogFocus`), a pop-up menu is announced to screen readers as it opens
// (`MenuAnnouncements`), screen readers hear one focus announcement per step
// (`FocusAnnouncements`, installed once for the application), every line edit reads its text to
// them from the text itself (`AccessibleLineEdit`, installed once), and a window that holds the X
// server's keyboard is active for Qt too (`X11Focus`, installed once). GUI thread only.

#include <QHash>
#include <QPalette>
#include <QProxyStyle>

class DialogFocus;
class MenuAnnouncements;
class ReturnPresses;

class ControlStyle : public QProxyStyle
{
    Q_OBJECT

public:
    ControlStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    // A menu section's title starts where the items' texts start, in the secondary colour, not
    // against the menu's edge as Fusion draws it.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    // Fusion's, but a menu section's title gets room above and below, so the first one keeps clear
    // of the menu's top edge.
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;
    // Fusion's, except that the tool bar extension arrows are read when first drawn.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;

private:
    // `palette` with the window colour Fusion derives the dark outline from. Kept per source
    // palette, so Fusion's pixmap caches (keyed by the palette) keep hitting across repaints, and
    // per result, which maps to itself.
    const QPalette &outlined(const QPalette &palette) const;

    mutable QHash<qint64, QPalette> m_outlined;
    ReturnPresses *m_returnPresses;
    DialogFocus *m_dialogFocus;
    MenuAnnouncements *m_menuAnnouncements;
};
