#pragma once
// The contrast of two opaque colours by their relative luminance, from 1:1 to 21:1: the measure
// the usual guidance for readable text uses (4.5:1 for body text).

#include <QColor>
#include <algorithm>
#include <cmath>

namespace contrast {

inline qreal luminance(const QColor &c)
{
    const auto channel = [](qreal v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline qreal ratio(const QColor &a, const QColor &b)
{
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace contrast
