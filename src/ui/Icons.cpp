#include "ui/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace {
QString resourcePath(const QString &symbol)
{
    return QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg");
}
} // namespace

namespace Icons {

bool has(const QString &symbol)
{
    // Symbol names are dotted lower-case words; anything else never reaches a path. Checked by
    // hand: the first screen asks before anything else has needed a regular expression.
    bool wordStart = true;
    for (const QChar c : symbol) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            wordStart = false;
        else if (u == '.' && !wordStart)
            wordStart = true;
        else
            return false;
    }
    return !wordStart && QFile::exists(resourcePath(symbol));
}

QIcon icon(const QString &symbol)
{
    if (!has(symbol))
        return {};
    return QIcon(resourcePath(symbol));
}

QPixmap pixmap(const QString &symbol, const QSize &size, const QColor &color, qreal devicePixelRatio)
{
    // Rows and buttons draw their symbols on every paint, scrolling included: parse and render
    // each symbol, size and colour once.
    const QString key = QStringLiteral("orvane-icon:%1:%2x%3:%4:%5")
                            .arg(symbol)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba(), 0, 16)
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    if (!has(symbol) || size.isEmpty())
        return {};
    QSvgRenderer renderer(resourcePath(symbol));
    if (!renderer.isValid())
        return {};
    QPixmap result(size * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // Tint: keep the drawing's coverage, replace its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    painter.end();
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace Icons

QIcon Icons::application()
{
    const QIcon set = QGuiApplication::windowIcon();
    return set.isNull() ? QIcon(QStringLiteral(":/appicon/top.plevo.orvane.svg")) : set;
}
