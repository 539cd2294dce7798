#include "ui/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace {
// Qt sizes fonts in typographic points (1/72 inch) and lays them out at 96 logical dpi, so one
// layout point (a device-independent pixel) is 0.75 typographic points.
constexpr qreal typographicPerLayoutPoint = 72.0 / 96.0;
} // namespace

namespace Fonts {

qreal size(Role role)
{
    switch (role) {
    case LargeTitle:
        return 26;
    case Title:
        return 22;
    case Title2:
        return 17;
    case Title3:
        return 15;
    case Headline:
    case Body:
        return 13;
    case Callout:
        return 12;
    case Subheadline:
        return 11;
    case Footnote:
    case Caption:
    case Caption2:
        return 10;
    }
    return 13;
}

QFont font(Role role, std::optional<QFont::Weight> weight)
{
    return sized(size(role), weight.value_or(role == Headline ? QFont::DemiBold : QFont::Normal));
}

QFont sized(qreal points, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    f.setPointSizeF(points * typographicPerLayoutPoint);
    f.setWeight(weight);
    return f;
}

QFont monospaced(qreal points)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(points * typographicPerLayoutPoint);
    return f;
}

} // namespace Fonts
