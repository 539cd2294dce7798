#pragma once
// Geometry checks for view tests: the visible widgets a layout places (its nested layouts
// included) never overlap one another and are never pressed below the height they need (a
// word-wrapped label: the height of its whole text at its width, up to its maximum).

#include <QStringList>

class QLayout;

namespace layoutChecks {

// One line per fault, naming the widgets (object name, else class and text); empty when sound.
QStringList faults(QLayout *layout);

} // namespace layoutChecks
