/*
 * Builds the application's palette from a small set of colours per scheme, installs it, and
 * derives text, surface and accent colours from whatever palette a caller passes in. The scheme
 * itself is not stored: it is read back from the lightness of the installed window colour. A
 * change travels from apply() through the notifier to each widget given a foreground role, which
 * then recolours itself from the new application palette.
 */
#include "ui/Theme.h"

#include "ui/ControlStyle.h"

#include <QApplication>
#include <QWidget>

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// palette() fills these by position, so reordering the fields silently swaps colours.
struct Colours
{
    QColor window, base, alternateBase, button, text, highlight, highlightedText, link, tooltip;
};

QPalette build(const Colours &c)
{
    QPalette p;
    // Both groups get the same colours, so a window looks the same when it loses activation.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, c.window);
        p.setColor(group, QPalette::WindowText, c.text);
        p.setColor(group, QPalette::Base, c.base);
        p.setColor(group, QPalette::AlternateBase, c.alternateBase);
        p.setColor(group, QPalette::Text, c.text);
        p.setColor(group, QPalette::Button, c.button);
        p.setColor(group, QPalette::ButtonText, c.text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Highlight, c.highlight);
        p.setColor(group, QPalette::HighlightedText, c.highlightedText);
        p.setColor(group, QPalette::Link, c.link);
        p.setColor(group, QPalette::LinkVisited, c.link);
        p.setColor(group, QPalette::ToolTipBase, c.tooltip);
        p.setColor(group, QPalette::ToolTipText, c.text);
        p.setColor(group, QPalette::PlaceholderText, withAlpha(c.text, Theme::tertiaryAlpha + 0.1));
        p.setColor(group, QPalette::Light, c.button.lighter(125));
        p.setColor(group, QPalette::Midlight, c.button.lighter(110));
        p.setColor(group, QPalette::Mid, c.button.darker(125));
        p.setColor(group, QPalette::Dark, c.button.darker(160));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 90));
    }
    // Disabled: the same surfaces, text at the tertiary level.
    const QColor disabledText = withAlpha(c.text, Theme::tertiaryAlpha);
    p.setColor(QPalette::Disabled, QPalette::Window, c.window);
    p.setColor(QPalette::Disabled, QPalette::Base, c.base);
    p.setColor(QPalette::Disabled, QPalette::Button, c.button);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(c.highlight, 0.4));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledText);
    return p;
}

} // namespace

namespace Theme {

QPalette palette(Scheme scheme)
{
    if (scheme == Scheme::Dark)
        return build({QColor(0x1e, 0x1e, 0x1e), QColor(0x16, 0x16, 0x16), QColor(0x26, 0x26, 0x26),
                      QColor(0x2c, 0x2c, 0x2e), QColor(0xf2, 0xf2, 0xf2), QColor(0x0a, 0x84, 0xff), Qt::white,
                      QColor(0x41, 0x9c, 0xff), QColor(0x2c, 0x2c, 0x2e)});
    return build({QColor(0xf2, 0xf2, 0xf4), Qt::white, QColor(0xf7, 0xf7, 0xf8), QColor(0xff, 0xff, 0xff),
                  QColor(0x1d, 0x1d, 0x1f), QColor(0x00, 0x7a, 0xff), Qt::white, QColor(0x00, 0x66, 0xd6),
                  QColor(0xff, 0xff, 0xff)});
}

void apply(QApplication &app, Scheme scheme)
{
    // The style is installed once; later scheme changes keep the existing instance. QApplication
    // takes ownership of the new one.
    if (!qobject_cast<ControlStyle *>(QApplication::style()))
        QApplication::setStyle(new ControlStyle);
    app.setPalette(palette(scheme));
    // Emitted after the palette is set, because the handlers made by setForeground() read the
    // application palette and would otherwise pick up the old scheme.
    Q_EMIT notifier().changed();
}

Scheme current()
{
    // The dark window grey 0x1e gives about 0.12 and the light one about 0.95, so a new window
    // colour must stay on its scheme's side of 0.5.
    return QApplication::palette().color(QPalette::Window).lightnessF() < 0.5 ? Scheme::Dark : Scheme::Light;
}

QColor primary(const QPalette &palette)
{
    // Reads the Active group whatever the widget's state, so a disabled widget's palette still
    // yields the full-strength colour.
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondary(const QPalette &palette)
{
    return withAlpha(primary(palette), secondaryAlpha);
}

QColor tertiary(const QPalette &palette)
{
    return withAlpha(primary(palette), tertiaryAlpha);
}

QColor quaternary(const QPalette &palette)
{
    return withAlpha(primary(palette), quaternaryAlpha);
}

QColor textBackground(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Base);
}

// Works on a copy and returns it. Selections become inverted text: with the dark application
// palette, 0xf2 grey lies behind 0x16 letters. The Disabled group keeps its colours.
QPalette tinted(QPalette palette, const QPalette &app)
{
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, primary(app));
        palette.setColor(group, QPalette::HighlightedText, textBackground(app));
        palette.setColor(group, QPalette::Link, primary(app));
    }
    return palette;
}

QColor controlBackground(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Button);
}

QColor windowBackground(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window);
}

QColor accent(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Highlight);
}

QColor link(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Link);
}

QColor color(const QPalette &palette, Role role)
{
    switch (role) {
    case Role::Primary:
        return primary(palette);
    case Role::Secondary:
        return secondary(palette);
    case Role::Tertiary:
        return tertiary(palette);
    case Role::Quaternary:
        return quaternary(palette);
    // Judged by the palette passed in, not by current().
    case Role::Destructive:
        // Light enough on the dark palette, and deep enough on the light one, to read on a
        // button's face too, which the style shades off the button colour (lighter under the
        // pointer on the dark palette, darker while pressed on the light one).
        return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xff, 0x91, 0x8a)
                                                                 : QColor(0xc8, 0x00, 0x1a);
    }
    // Reached only by a value outside the cases above, such as a bad integer cast to Role.
    return primary(palette);
}

Notifier &notifier()
{
    // Created on first use and never deleted, so it stays valid for widgets and handlers that run
    // late in shutdown.
    static Notifier *instance = new Notifier;
    return *instance;
}

void setForeground(QWidget *widget, Role role)
{
    static constexpr const char *roleProperty = "orvaneForegroundRole";
    // The property doubles as the mark that this widget is already connected, so this test must
    // come before it is set. Later calls only replace the stored role, which the handler looks up
    // at each change; its own call back into this function therefore adds no second connection.
    // With the widget as context, the connection ends when the widget is destroyed.
    if (!widget->property(roleProperty).isValid())
        QObject::connect(&notifier(), &Notifier::changed, widget,
                         [widget] { setForeground(widget, Role(widget->property(roleProperty).toInt())); });
    widget->setProperty(roleProperty, int(role));
    QPalette p = widget->palette();
    // Taken from the application palette because the widget's own already holds the previous
    // role's colour: going from Destructive to Primary would otherwise stay red, and a new scheme
    // would never come through.
    const QColor c = color(QApplication::palette(), role);
    // Disabled is left alone, so a disabled widget still shows its dimmed text rather than the
    // role's colour.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, c);
        p.setColor(group, QPalette::Text, c);
        p.setColor(group, QPalette::ButtonText, c);
    }
    widget->setPalette(p);
}

} // namespace Theme
