#pragma once
// Icons of the workspace's buttons and menus in the palette's label colours: the set is drawn
// in black, which would vanish on the dark palette. Widgets call this again when their palette
// changes.

#include <QIcon>
#include <QPalette>
#include <QString>

namespace tintedicon {

// The symbol at `size` points: primary colour when enabled, tertiary when disabled.
QIcon make(const QString &symbol, int size, const QPalette &palette);

} // namespace tintedicon
