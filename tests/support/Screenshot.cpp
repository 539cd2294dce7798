/*
 * Renders a widget into the temporary folder and logs the file's path once it is saved.
 */
#include "support/Screenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace screenshot {

bool save(QWidget &widget, const QString &name)
{
    const QString file = QDir::temp().filePath(name);
    if (!widget.grab().save(file))
        return false;
    qInfo("grab: %s", qPrintable(file));
    return true;
}

} // namespace screenshot
