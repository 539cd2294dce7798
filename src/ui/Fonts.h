#pragma once
// The text styles of the application as sizes in layout points (one point is one
// device-independent pixel, like every other layout size), and fonts built from them.
// `Fonts::font(Fonts::Title2, QFont::Bold)` is the sheet-title font; `Fonts::sized(15)` is the
// system font at an explicit size (the typography preferences hand out such sizes).

#include <QFont>
#include <optional>

namespace Fonts {

enum Role {
    LargeTitle,  // 26
    Title,       // 22
    Title2,      // 17
    Title3,      // 15
    Headline,    // 13, semibold
    Body,        // 13
    Callout,     // 12
    Subheadline, // 11
    Footnote,    // 10
    Caption,     // 10
    Caption2,    // 10
};

// The role's size in layout points.
qreal size(Role role);

// The application font at the role's size; Headline is semibold unless a weight is given.
QFont font(Role role, std::optional<QFont::Weight> weight = std::nullopt);

// The application font at `points` layout points and the given weight (fractions are kept).
QFont sized(qreal points, QFont::Weight weight = QFont::Normal);

// The same at fixed pitch (code, tool output, number columns).
QFont monospaced(qreal points);

} // namespace Fonts
