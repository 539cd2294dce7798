#pragma once
// Screenshots that view tests leave for a person to look at: a widget's grab() saved under the
// temporary folder, its path printed with the test's output.

#include <QString>

class QWidget;

namespace screenshot {

// Saves widget.grab() as <temporary folder>/<name>; false when the file could not be written.
bool save(QWidget &widget, const QString &name);

} // namespace screenshot
