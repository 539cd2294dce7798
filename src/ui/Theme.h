#pragma once
// Light and dark palettes and the semantic colours every view draws with. The application runs
// the Fusion style (through ControlStyle) with one of our two palettes; views never pick raw
// colours but ask here:
// primary is the palette's text colour, secondary, tertiary and quaternary are that colour at
// fixed alphas, and the text and control backgrounds are the palette's base and button colours.
// GUI thread only.

#include <QColor>
#include <QObject>
#include <QPalette>

class QApplication;
class QWidget;

namespace Theme {

enum class Scheme { Light, Dark };

// Announces palette switches made through apply(). Child widgets receive no
// ApplicationPaletteChange from Qt (only windows do), so views that derive colours connect here.
class Notifier : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void changed();
};
Notifier &notifier();

QPalette palette(Scheme scheme);

// Sets the application style (once) and the scheme's palette on the application.
void apply(QApplication &app, Scheme scheme);
// The scheme of the application's current palette (judged by its window colour).
Scheme current();

// Alphas of the label hierarchy over the primary text colour.
inline constexpr qreal secondaryAlpha = 0.55;
inline constexpr qreal tertiaryAlpha = 0.32;
inline constexpr qreal quaternaryAlpha = 0.14;

QColor primary(const QPalette &palette);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor quaternary(const QPalette &palette);
QColor textBackground(const QPalette &palette);    // behind text (login page, editors)
QColor controlBackground(const QPalette &palette); // behind controls and cards
QColor windowBackground(const QPalette &palette);
QColor accent(const QPalette &palette); // focus, selection and the default button
// Links in text: the palette's link colour, a shade of the accent that stays legible as text on
// the palette's backgrounds.
QColor link(const QPalette &palette);

// Destructive: the red of an error and of an action that deletes. Each palette has its own, so
// it reads (contrast 4.5:1 or more) on that palette's window, text and control backgrounds and on
// a button's face in every state: deeper on the light ones, lighter on the dark ones.
enum class Role { Primary, Secondary, Tertiary, Quaternary, Destructive };
QColor color(const QPalette &palette, Role role);

// `palette` with controls tinted in the label colour of `app`: prominent buttons, selections and
// links, in the active and the inactive group. The window's content is drawn with it.
QPalette tinted(QPalette palette, const QPalette &app);

// Gives a label (or any widget drawing with WindowText/Text) the colour of `role`, again after
// every switch made through apply().
void setForeground(QWidget *widget, Role role);

} // namespace Theme
