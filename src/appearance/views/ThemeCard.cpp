/*
 * Draws one theme as a clickable cell and fetches its picture in the background. setRow stores the
 * row and, for a new id, clears the picture and starts loadThumbnail under a new generation
 * number. That coroutine gets the bytes from the store, decodes them on a pool thread and repaints
 * only if its number is still the current one. sizeHint and paintEvent use the same fonts and gaps
 * and have to change together.
 */
#include "appearance/views/ThemeCard.h"

#include "appearance/ThemePicture.h"
#include "appearance/ThemeStore.h"
#include "model/Json.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Theme.h"

#include <QCoroFuture>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

namespace {
constexpr int gap = 7;
constexpr qreal corner = 8;
} // namespace

ThemeCard::ThemeCard(ThemeStore *themes, QWidget *parent) : QAbstractButton(parent), m_themes(themes)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemeCard::setRow(const QJsonObject &row)
{
    // Stored even when the id is unchanged, so a new name or author still shows after the update.
    m_row = row;
    const QString name = json::string(row, QStringLiteral("name"));
    setAccessibleName(Labels::accessible(name));
    setToolTip(Labels::toolTip(name));
    const QString id = json::string(row, QStringLiteral("id"));
    // m_id starts out empty, so without m_loaded a first row with an empty id would pass for one
    // already loaded.
    if (!m_loaded || id != m_id) {
        m_loaded = true;
        m_id = id;
        m_thumbnail = QImage();
        // The number is raised before the load starts, which turns any load still running for the
        // previous row into an outdated one.
        loadThumbnail(json::string(row, QStringLiteral("thumbnail")), ++m_generation);
    }
    update();
}

void ThemeCard::setApplied(bool applied)
{
    if (m_applied == applied)
        return;
    m_applied = applied;
    update();
}

QCoro::Task<> ThemeCard::loadThumbnail(QString path, quint64 generation)
{
    QPointer<ThemeCard> self(this);
    if (!m_themes)
        co_return;
    try {
        const QByteArray bytes = co_await m_themes->imageData(path);
        // The card may be deleted or given another row while waiting, so both are tested after
        // each co_await.
        if (!self || generation != m_generation)
            co_return;
        const QImage picture = co_await QtConcurrent::run(ThemePicture::decode, bytes);
        if (!self || generation != m_generation)
            co_return;
        // A picture that could not be decoded is null, which paintEvent draws as the placeholder.
        m_thumbnail = picture;
        update();
    } catch (...) {
        // The placeholder stays; the card reports nothing.
    }
}

QSize ThemeCard::sizeHint() const
{
    const int name = QFontMetrics(Fonts::sized(12, QFont::Medium)).height();
    const int author = QFontMetrics(Fonts::font(Fonts::Caption)).height();
    return {minimumWidth, thumbnailHeight + gap + name + gap + author};
}

QSize ThemeCard::minimumSizeHint() const
{
    return sizeHint();
}

void ThemeCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const QRectF box(0, 0, width(), thumbnailHeight);
    QPainterPath rounded;
    rounded.addRoundedRect(box, corner, corner);
    // The rounded clip is for the thumbnail only; without the matching restore the text below
    // would be cut away.
    painter.save();
    painter.setClipPath(rounded);
    if (m_thumbnail.isNull()) {
        QColor fill = Theme::primary(pal);
        fill.setAlphaF(0.04);
        painter.fillRect(box, fill);
        const QPixmap icon =
            Icons::pixmap(QStringLiteral("photo"), QSize(28, 28), Theme::tertiary(pal), devicePixelRatioF());
        // Half of the 28-pixel icon is taken off the centre on both axes.
        painter.drawPixmap(QPointF(box.center().x() - 14, box.center().y() - 14), icon);
    } else {
        // Fitted, never cropped.
        const QSizeF fitted = QSizeF(m_thumbnail.size()).scaled(box.size(), Qt::KeepAspectRatio);
        // A 400 × 300 picture in a 190 × 120 box is fitted to 160 × 120 and starts at x = 95 − 80
        // = 15.
        const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_thumbnail);
    }
    painter.restore();
    // Drawn after the clip is lifted, because half of the 2-pixel line lies outside the rounded
    // path.
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent(pal), 2));
        painter.drawPath(rounded);
    }

    const QFont nameFont = Fonts::sized(12, QFont::Medium);
    const QFontMetrics nameMetrics(nameFont);
    int y = thumbnailHeight + gap;
    int textWidth = width();
    if (m_applied) {
        const int side = nameMetrics.height();
        painter.drawPixmap(width() - side, y,
                           Icons::pixmap(QStringLiteral("checkmark.circle.fill"), QSize(side, side),
                                         Theme::accent(pal), devicePixelRatioF()));
        // The name is elided 6 pixels before the check mark: on a card 190 wide with a mark of 15,
        // it gets 169.
        textWidth -= side + 6;
    }
    painter.setFont(nameFont);
    painter.setPen(Theme::primary(pal));
    painter.drawText(QRect(0, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     Labels::elided(json::string(m_row, QStringLiteral("name")), nameMetrics, textWidth));
    y += nameMetrics.height() + gap;
    const QFont authorFont = Fonts::font(Fonts::Caption);
    const QFontMetrics authorMetrics(authorFont);
    painter.setFont(authorFont);
    painter.setPen(Theme::secondary(pal));
    painter.drawText(QRect(0, y, width(), authorMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     Labels::elided(json::string(m_row, QStringLiteral("author")), authorMetrics, width()));
}
