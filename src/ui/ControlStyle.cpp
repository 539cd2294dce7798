#include "ui/ControlStyle.h"
#include "ui/AccessibleLineEdit.h"

#include "ui/DialogFocus.h"
#include "ui/FocusAnnouncements.h"
#include "ui/MenuAnnouncements.h"
#include "ui/ReturnPresses.h"
#include "ui/X11Focus.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>
#include <functional>

namespace {

// How far from the window colour towards the text colour the outline lies. Light palettes get
// Fusion's own outline, about a fifth of the way from the window to the text; a dark window
// needs a little more to read as clearly.
constexpr qreal outlineWeight = 0.26;
// Fusion's outline is the window colour darker(140).
constexpr int fusionOutlineFactor = 140;
// Palettes in use are few (the application's and a handful of per-widget ones); the memo is
// dropped whole if it ever grows past this.
constexpr qsizetype outlinedPalettesKept = 32;
// Room above and below a menu section's title: Fusion gives it its text's height alone, so the
// first title would sit against the menu's top edge.
constexpr int sectionTitlePadding = 4;
// Fusion's item text begins after the check and icon column, its frame and its margin.
constexpr int minimumColumn = 21;
constexpr int frameAndMargin = 6;

int sectionTitleIndent(const QStyleOptionMenuItem &item)
{
    return std::max(item.maxIconWidth, minimumColumn) + frameAndMargin;
}

bool darkWindow(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

// The outline a dark palette's controls get: between the window and text colours.
QColor outline(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const auto mix = [](float from, float to) { return from + (to - from) * float(outlineWeight); };
    return QColor::fromRgbF(mix(window.redF(), text.redF()), mix(window.greenF(), text.greenF()),
                            mix(window.blueF(), text.blueF()));
}

// Draws `option` as its own type `Option` with `palette` in place of its palette, when it is one.
template <typename Option, typename Draw>
bool drawAs(const QStyleOption *option, const QPalette &palette, Draw draw)
{
    const auto *typed = qstyleoption_cast<const Option *>(option);
    if (!typed)
        return false;
    Option copy(*typed);
    copy.palette = palette;
    draw(&copy);
    return true;
}

// An icon made the first time it is drawn or measured. Fusion's tool bar extension arrows and a
// line edit's clear button are PNG files, and reading a PNG through QImageReader loads every
// image format plugin (a dozen libraries, over a megabyte resident); a menu bar asks for its
// arrow when it is built, before the window's first paint, and shows it only when its menus do
// not fit; a search field asks for its clear button when it is built and shows it only once
// something is typed.
class DeferredIcon : public QIconEngine
{
public:
    explicit DeferredIcon(std::function<QIcon()> make) : m_make(std::move(make)) {}

    QIconEngine *clone() const override { return new DeferredIcon(*this); }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }

private:
    const QIcon &icon()
    {
        if (m_make) {
            m_icon = m_make();
            m_make = nullptr;
        }
        return m_icon;
    }

    std::function<QIcon()> m_make;
    QIcon m_icon;
};

} // namespace

ControlStyle::ControlStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_returnPresses(new ReturnPresses(this)),
      m_dialogFocus(new DialogFocus(this)), m_menuAnnouncements(new MenuAnnouncements(this))
{
    FocusAnnouncements::install();
    AccessibleLineEdit::install();
    X11Focus::install();
}

void ControlStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    m_returnPresses->watch(widget);
    m_dialogFocus->watch(widget);
    m_menuAnnouncements->watch(widget);
}

void ControlStyle::unpolish(QWidget *widget)
{
    m_returnPresses->unwatch(widget);
    m_dialogFocus->unwatch(widget);
    m_menuAnnouncements->unwatch(widget);
    QProxyStyle::unpolish(widget);
}

QSize ControlStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                     const QWidget *widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (type == CT_MenuItem && item && item->menuItemType == QStyleOptionMenuItem::Separator &&
        !item->text.isEmpty()) {
        // Wide enough for the whole title where it starts, in line with the items' texts.
        result.setHeight(result.height() + 2 * sectionTitlePadding);
        const int title = item->fontMetrics.size(Qt::TextShowMnemonic, item->text).width();
        result.setWidth(std::max(result.width(), sectionTitleIndent(*item) + title + frameAndMargin));
    }
    return result;
}

QIcon ControlStyle::standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const
{
    if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton &&
        icon != SP_LineEditClearButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    // Fusion's arrows and clear button depend only on the layout direction, which is read when
    // the icon is made.
    const QPointer<QStyle> fusion(baseStyle());
    return QIcon(new DeferredIcon([fusion, icon] { return fusion ? fusion->standardIcon(icon) : QIcon(); }));
}

const QPalette &ControlStyle::outlined(const QPalette &palette) const
{
    const qint64 key = palette.cacheKey();
    if (const auto found = m_outlined.constFind(key); found != m_outlined.constEnd())
        return *found;
    if (m_outlined.size() >= outlinedPalettesKept)
        m_outlined.clear();
    QPalette changed = palette;
    const QColor window = outline(palette).lighter(fusionOutlineFactor);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        changed.setColor(group, QPalette::Window, window);
    // Fusion draws parts of a control through the style again (an editable combo box's field) with
    // the palette it was handed, which must not be lightened twice.
    m_outlined.insert(changed.cacheKey(), changed);
    return *m_outlined.insert(key, changed);
}

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    if (darkWindow(option->palette)) {
        const auto draw = [&](const QStyleOption *changed) {
            QProxyStyle::drawPrimitive(element, changed, painter, widget);
        };
        switch (element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
            if (drawAs<QStyleOptionButton>(option, outlined(option->palette), draw))
                return;
            break;
        case PE_FrameLineEdit:
            if (drawAs<QStyleOptionFrame>(option, outlined(option->palette), draw))
                return;
            break;
        default:
            break;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ControlStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                      QPainter *painter, const QWidget *widget) const
{
    if (darkWindow(option->palette)) {
        const auto draw = [&](const QStyleOption *changed) {
            QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex *>(changed),
                                            painter, widget);
        };
        switch (control) {
        case CC_SpinBox:
            if (drawAs<QStyleOptionSpinBox>(option, outlined(option->palette), draw))
                return;
            break;
        case CC_ComboBox:
            // A read-only combo box is drawn as a button, whose fill already sets it apart.
            if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
                combo && combo->editable &&
                drawAs<QStyleOptionComboBox>(option, outlined(option->palette), draw))
                return;
            break;
        case CC_Slider:
            if (drawAs<QStyleOptionSlider>(option, outlined(option->palette), draw))
                return;
            break;
        default:
            break;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void ControlStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator ||
        item->text.isEmpty()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const int indent = sectionTitleIndent(*item);
    painter->save();
    painter->setFont(item->font);
    QColor colour = item->palette.color(QPalette::Text);
    colour.setAlphaF(0.6);
    painter->setPen(colour);
    painter->drawText(item->rect.adjusted(indent, 0, -frameAndMargin, 0),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, item->text);
    painter->restore();
}
