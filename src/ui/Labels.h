#pragma once
// Labels that show a text as it is written. Names, titles and messages come from the service, the
// agents and the user's files, so they are set as plain text and never read as markup.

#include "ui/Fonts.h"
#include "ui/Theme.h"

#include <QLabel>

namespace Labels {

// A plain-text label in the inherited font.
QLabel *plain(const QString &text, QWidget *parent);
// A plain-text label that wraps at word boundaries, in the font of `role`.
QLabel *wrapped(const QString &text, Fonts::Role role, QWidget *parent);
// A one-line plain-text label in the caption font, in the colour of `colour`.
QLabel *caption(const QString &text, QWidget *parent, Theme::Role colour = Theme::Role::Secondary);

} // namespace Labels
