/*
 * Paints the applied theme's picture with a single flat colour over it, or just that colour when
 * the picture would not show. cover() derives the colour from the palette and the store's
 * brightness and transparency, and both paintEvent and plainColour go by it, so they agree on when
 * the picture is hidden. Signals from the store and the theme notifier lead to a repaint and to
 * changed(). The scaled picture is cached between paints, because scaling is the costly step.
 */
#include "appearance/views/ThemeBackground.h"

#include "appearance/ThemeStore.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

ThemeBackground::ThemeBackground(ThemeStore *themes, QWidget *parent) : QWidget(parent), m_themes(themes)
{
    // Qt no longer erases the area before painting, so each path through paintEvent has to fill
    // the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const auto repaint = [this] {
        update();
        Q_EMIT changed();
    };
    connect(themes, &ThemeStore::wallpaperChanged, this, repaint);
    connect(themes, &ThemeStore::settingsChanged, this, repaint);
    connect(&Theme::notifier(), &Theme::Notifier::changed, this, repaint);
}

QColor ThemeBackground::brightnessOverlay(double brightness)
{
    // 80 gives −0.2, black at alpha 0.2; 120 gives white at 0.2; 100 gives alpha 0.
    const double amount = (brightness - 100) / 100;
    QColor colour = amount >= 0 ? QColor(Qt::white) : QColor(Qt::black);
    colour.setAlphaF(std::clamp(std::abs(amount), 0.0, 1.0));
    return colour;
}

qreal ThemeBackground::veilOpacity(double transparency)
{
    // 0 gives 1, which hides the picture wholly; 75 gives 0.85.
    return std::clamp(1 - transparency / 500, 0.0, 1.0);
}

QColor ThemeBackground::cover() const
{
    const QColor base = Theme::textBackground(palette());
    if (!m_themes || m_themes->image().isNull())
        return base;
    // The brightness overlay and the veil over it are both plain colours: laid down as one
    // colour of the combined opacity they give the same pixels with a single pass.
    const QColor overlay = brightnessOverlay(m_themes->brightness());
    const qreal brightnessAlpha = overlay.alphaF();
    const qreal veilAlpha = veilOpacity(m_themes->transparency());
    // What shows through is the product of what each layer lets through. Brightness 80 and
    // transparency 75 give 1 − 0.15 × 0.8 = 0.88.
    const qreal alpha = 1 - (1 - veilAlpha) * (1 - brightnessAlpha);
    // Also keeps mix from dividing by zero.
    if (alpha <= 0)
        return QColor(Qt::transparent);
    // Weights each layer by its share of the result, 0.85 for the veil and 0.15 × 0.2 = 0.03 for
    // the overlay in that example, then divides by 0.88 because QColor expects components not
    // multiplied by alpha.
    const auto mix = [&](qreal veilPart, qreal overlayPart) {
        return std::clamp((veilPart * veilAlpha + overlayPart * (1 - veilAlpha) * brightnessAlpha) / alpha,
                          0.0, 1.0);
    };
    return QColor::fromRgbF(float(mix(base.redF(), overlay.redF())),
                            float(mix(base.greenF(), overlay.greenF())),
                            float(mix(base.blueF(), overlay.blueF())), float(alpha));
}

QColor ThemeBackground::plainColour() const
{
    const QColor colour = cover();
    return colour.alpha() == 255 ? colour : QColor();
}

void ThemeBackground::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        Q_EMIT changed();
}

void ThemeBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor cover = this->cover();
    const QImage image = m_themes ? m_themes->image() : QImage();
    if (image.isNull())
        m_scaled = QPixmap();
    // An opaque cover hides the picture, so the scaling is skipped.
    if (image.isNull() || cover.alpha() == 255) {
        painter.fillRect(rect(), cover);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // Device pixels keep the picture sharp on a scaled screen: 800 × 600 at ratio 2 needs 1600 ×
    // 1200.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_scaled.isNull() || m_source != image.cacheKey() || m_scaled.size() != pixels) {
        // Scaled to cover the whole area, the overflow cut evenly on both sides.
        const QImage filled = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // A 1600 × 900 picture for a 1000 × 900 area keeps its size and loses 300 pixels on the
        // left and on the right.
        const QRect crop((filled.width() - pixels.width()) / 2, (filled.height() - pixels.height()) / 2,
                         pixels.width(), pixels.height());
        m_scaled = QPixmap::fromImage(filled.copy(crop));
        m_scaled.setDevicePixelRatio(ratio);
        m_source = image.cacheKey();
    }
    painter.drawPixmap(0, 0, m_scaled);
    if (cover.alpha() > 0)
        painter.fillRect(rect(), cover);
}
