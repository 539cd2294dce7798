/*
 * Builds one two-state icon by drawing a symbol twice, in the enabled and in the disabled label
 * colour.
 */
#include "workspace/TintedIcon.h"

#include "ui/Icons.h"
#include "ui/Theme.h"

#include <QGuiApplication>

namespace tintedicon {

QIcon make(const QString &symbol, int size, const QPalette &palette)
{
    // Without an application object there is no screen to ask, so the ratio falls back to 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon icon;
    icon.addPixmap(Icons::pixmap(symbol, QSize(size, size), Theme::primary(palette), ratio), QIcon::Normal);
    icon.addPixmap(Icons::pixmap(symbol, QSize(size, size), Theme::tertiary(palette), ratio),
                   QIcon::Disabled);
    return icon;
}

} // namespace tintedicon
