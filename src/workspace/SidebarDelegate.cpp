/*
 * Measures and paints the rows of the sidebar list from the entries of SidebarModel. sizeHint()
 * and paint() switch over the same kinds and repeat the same vertical paddings, so the two must
 * change together, as must threadHeight() and paintThread(). Selection and job lines are read from
 * the model's Store at paint time, not kept here. drawLine() and paintThread() leave their
 * settings on the painter; paint() restores it after each row.
 */
#include "workspace/SidebarDelegate.h"

#include "store/Store.h"
#include "ui/Fonts.h"
#include "ui/Icons.h"
#include "ui/Labels.h"
#include "ui/Theme.h"
#include "workspace/JobLabel.h"
#include "workspace/SidebarModel.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int rowGap = 3; // space between the stack's items
constexpr int threadLeading = 12;
constexpr int threadTrailing = 7;
constexpr int threadVertical = 8;
constexpr int lineGap = 4;
constexpr int smallPoints = 10; // subtitle and job line
constexpr int ellipsisWidth = 18;
constexpr qreal rowRadius = 9;

QColor shade(const QColor &text, qreal alpha)
{
    QColor color = text;
    color.setAlphaF(alpha);
    return color;
}
QColor secondary(const QPalette &palette)
{
    return Theme::secondary(palette);
}
QColor tertiary(const QPalette &palette)
{
    return Theme::tertiary(palette);
}

void drawIcon(QPainter *painter, const QString &symbol, const QRect &box, const QColor &color)
{
    // Rendering an SVG costs more than painting a whole row: keep each rendition.
    static QHash<QString, QPixmap> renditions;
    // The key holds whatever changes the pixels: symbol, size, colour with alpha, and the device
    // pixel ratio, so a window moved to a screen of another scale gets its own rendition.
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QString key = symbol + QLatin1Char('|') + QString::number(box.width()) + QLatin1Char('x') +
                        QString::number(box.height()) + QLatin1Char('|') + QString::number(color.rgba(), 16) +
                        QLatin1Char('|') + QString::number(ratio);
    auto found = renditions.find(key);
    if (found == renditions.end())
        found = renditions.insert(key, Icons::pixmap(symbol, box.size(), color, ratio));
    painter->drawPixmap(box.topLeft(), *found);
}

void drawLine(QPainter *painter, const QRect &box, const QString &text, const QFont &font,
              const QColor &color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    painter->setFont(font);
    painter->setPen(color);
    // Remote text: one line, newlines shown as spaces, elided; never interpreted, and only what
    // the row can show of it is shaped.
    painter->drawText(box, int(align) | Qt::TextSingleLine,
                      Labels::elided(text, QFontMetrics(font), box.width()));
}

// drawArc() counts sixteenths of a degree, counterclockwise when positive, so the minus sign turns
// the arc clockwise. At phase 300 the start is -300 * 360 / 1200 = -90 degrees, passed as -1440;
// the span is a fixed 270 degrees. Motion needs repeated repaints, which are not requested here.
void drawSpinner(QPainter *painter, const QRect &box, const QColor &color)
{
    // One turn every 1.2 s, taken from the clock so every spinner agrees.
    const qint64 phase = QDateTime::currentMSecsSinceEpoch() % 1200;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter->setPen(pen);
    // The 1.6 wide pen reaches 0.8 past the path, so the inset of 1.5 keeps the stroke inside the
    // box.
    const QRectF arc = QRectF(box).adjusted(1.5, 1.5, -1.5, -1.5);
    painter->drawArc(arc, int(-phase * 360 / 1200 * 16), 270 * 16);
    painter->restore();
}
} // namespace

SidebarDelegate::SidebarDelegate(SidebarModel *model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

// Only stores the size. Heights derive from it in sizeHint(), so the view must lay out its rows
// again after a change.
void SidebarDelegate::setTextSize(int points)
{
    m_textSize = points;
}

QFont SidebarDelegate::font(qreal points, QFont::Weight weight) const
{
    return Fonts::sized(points, weight);
}

// right() is the last pixel inside a QRect, hence the + 1. For a row 240 wide starting at 0 the
// button spans 215 to 232, leaving the 7 trailing pixels 233 to 239. It takes the row's full
// height without the gap.
QRect SidebarDelegate::ellipsisRect(const QRect &row)
{
    const QRect inner = row.adjusted(0, 0, 0, -rowGap);
    return QRect(inner.right() - threadTrailing - ellipsisWidth + 1, inner.top(), ellipsisWidth,
                 inner.height());
}

// Adds a line for the subtitle and one for the job under the same conditions as paintThread().
// With a title 17 high and small text 13 high, a bare row is 16 + 17 + 3 = 36, and each further
// line adds 4 + 13 = 17.
int SidebarDelegate::threadHeight(const SidebarEntry &entry) const
{
    const int small = QFontMetrics(font(smallPoints)).height();
    int height = threadVertical * 2 + QFontMetrics(font(m_textSize)).height();
    if (!entry.subtitle.isEmpty())
        height += lineGap + small;
    if (joblabel::record(m_model->store()->jobs(), entry.row, entry.device))
        height += lineGap + small;
    return height + rowGap;
}

// For the known kinds the height is top padding, text, bottom padding and rowGap, the gap being
// cut off again before painting. The width is whatever the option offers, as texts are elided to
// fit.
QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using Kind = SidebarEntry::Kind;
    const SidebarEntry &entry = m_model->entry(index.row());
    const int width = option.rect.width();
    const int body = QFontMetrics(font(m_textSize)).height();
    const int caption = QFontMetrics(font(11)).height();
    switch (entry.kind) {
    case Kind::Thread:
        return {width, threadHeight(entry)};
    case Kind::Caption:
        return {width, 14 + body + 7 + rowGap};
    case Kind::SectionHeader:
        return {width, 7 + QFontMetrics(font(12, QFont::Medium)).height() + 7 + rowGap};
    case Kind::ProjectHeader:
        return {width, 15 + body + 7 + rowGap};
    case Kind::GroupEmpty:
        return {width, 6 + body + 6 + rowGap};
    case Kind::RecentHeader:
        return {width, 10 + QFontMetrics(font(12)).height() + 10 + rowGap};
    case Kind::Loading:
    case Kind::LoadMore:
        return {width, 12 + caption + 12 + rowGap};
    case Kind::Empty:
        return {width, 14 + caption + 14 + rowGap};
    }
    return {width, body};
}

void SidebarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    using Kind = SidebarEntry::Kind;
    const SidebarEntry &entry = m_model->entry(index.row());
    const QPalette &palette = option.palette;
    const QRect box = option.rect.adjusted(0, 0, 0, -rowGap);
    const bool hover = option.state & QStyle::State_MouseOver;
    painter->save();
    switch (entry.kind) {
    case Kind::Thread: {
        const Store *store = m_model->store();
        // The highlight follows the store, not the view's selection, and needs both ids to match:
        // a thread with the same id on another computer stays plain.
        const bool selected = store->deviceID() && store->threadID() && *store->deviceID() == entry.device &&
                              *store->threadID() == entry.row.id;
        QStyleOptionViewItem rowOption = option;
        if (!hover)
            rowOption.state &= ~QStyle::State_MouseOver;
        paintThread(painter, rowOption, entry, selected);
        break;
    }
    case Kind::Caption:
        drawLine(painter, box.adjusted(12, 14, -12, -7), entry.text, font(m_textSize), secondary(palette));
        break;
    case Kind::SectionHeader: {
        const QRect inner = box.adjusted(10, 7, -10, -7);
        const int icon = 12;
        drawIcon(painter, entry.expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                 QRect(inner.left(), inner.center().y() - 4, 8, 8), secondary(palette));
        drawIcon(painter, QStringLiteral("square.stack"),
                 QRect(inner.left() + 14, inner.center().y() - icon / 2, icon, icon), secondary(palette));
        drawLine(painter, inner.adjusted(14 + icon + 6, 0, 0, 0), entry.text, font(12, QFont::Medium),
                 secondary(palette));
        break;
    }
    case Kind::ProjectHeader: {
        const QRect inner = box.adjusted(10, 15, -10, -7);
        // The folder is as large as the font's ascent, so it grows with the chosen text size and
        // the text offset moves along.
        const int icon = QFontMetrics(font(m_textSize)).ascent();
        drawIcon(painter, entry.expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                 QRect(inner.left(), inner.center().y() - 4, 8, 8), Theme::primary(palette));
        drawIcon(painter, QStringLiteral("folder"),
                 QRect(inner.left() + 15, inner.center().y() - icon / 2, icon, icon),
                 Theme::primary(palette));
        drawLine(painter, inner.adjusted(15 + icon + 7, 0, 0, 0), entry.text, font(m_textSize),
                 Theme::primary(palette));
        break;
    }
    case Kind::GroupEmpty:
        drawLine(painter, box.adjusted(34, 6, -8, -6), entry.text, font(m_textSize), tertiary(palette));
        break;
    case Kind::RecentHeader: {
        const QRect inner = box.adjusted(10, 10, -10, -10);
        drawIcon(painter, entry.expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                 QRect(inner.left(), inner.center().y() - 4, 9, 9), secondary(palette));
        drawLine(painter, inner.adjusted(16, 0, 0, 0), entry.text, font(12), secondary(palette));
        break;
    }
    case Kind::Loading: {
        const QFont caption = font(11);
        const int textWidth = QFontMetrics(caption).horizontalAdvance(entry.text);
        // Spinner, gap and text are centred as one block. In a box 240 wide at 0 with text 60
        // wide, total is 78, left is 119 - 39 = 80 and the text begins at 98.
        const int total = 12 + 6 + textWidth;
        const int left = box.center().x() - total / 2;
        drawSpinner(painter, QRect(left, box.center().y() - 6, 12, 12), secondary(palette));
        // The 2 spare pixels keep rounding in the measured width from eliding the last characters.
        drawLine(painter, QRect(left + 18, box.top(), textWidth + 2, box.height()), entry.text, caption,
                 secondary(palette));
        break;
    }
    case Kind::Empty:
        drawLine(painter, box.adjusted(14, 14, -14, -14), entry.text, font(11), tertiary(palette));
        break;
    case Kind::LoadMore:
        drawLine(painter, box.adjusted(12, 12, -12, -12), entry.text, font(11),
                 entry.enabled ? (hover ? Theme::primary(palette) : secondary(palette)) : tertiary(palette),
                 Qt::AlignCenter);
        break;
    }
    // The keyboard's current row (the list has the focus): a ring in the accent colour.
    if (option.state & QStyle::State_HasFocus) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(Theme::accent(palette), 2));
        // paintThread() may leave the unread dot's brush set, which would fill the ring.
        painter->setBrush(Qt::NoBrush);
        const int indent = entry.kind == Kind::Thread ? entry.indent : 0;
        // The inset of 1 is half the pen width, so the ring is not cut at the row's edge.
        painter->drawRoundedRect(QRectF(box.adjusted(indent, 0, 0, 0)).adjusted(1, 1, -1, -1), rowRadius,
                                 rowRadius);
    }
    painter->restore();
}

void SidebarDelegate::paintThread(QPainter *painter, const QStyleOptionViewItem &option,
                                  const SidebarEntry &entry, bool selected) const
{
    const QPalette &palette = option.palette;
    const bool hover = option.state & QStyle::State_MouseOver;
    const QRect box = option.rect.adjusted(entry.indent, 0, 0, -rowGap);
    const QColor text = Theme::primary(palette);
    if (selected || hover) {
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(box), rowRadius, rowRadius);
        painter->fillPath(path, shade(text, selected ? 0.08 : 0.035));
    }

    // Takes the uncut rect because ellipsisRect() removes the gap itself. Its space stays reserved
    // when the icon is hidden, so the title does not change width on hover.
    const QRect ellipsis = ellipsisRect(option.rect);
    if (hover || selected)
        drawIcon(painter, QStringLiteral("ellipsis"),
                 QRect(ellipsis.center().x() - 6, ellipsis.center().y() - 6, 12, 12), secondary(palette));

    // Status marker, left of the ellipsis button.
    int right = ellipsis.left() - 5;
    // A running thread shows the spinner even if it is unread. Each marker moves the title's right
    // limit: with the ellipsis at 215, right is 210, and becomes 191 after the spinner or 198
    // after the dot.
    if (entry.row.status == ThreadStatus::Active) {
        drawSpinner(painter, QRect(right - 12, box.center().y() - 6, 12, 12), secondary(palette));
        right -= 12 + 7;
    } else if (entry.row.unread()) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        // Multiplies the colour's own alpha, since shade() would otherwise overwrite it: 0.5
        // becomes 0.35.
        painter->setBrush(shade(secondary(palette), secondary(palette).alphaF() * 0.7));
        painter->drawEllipse(QRectF(right - 5, box.center().y() - 2.5, 5, 5));
        right -= 5 + 7;
    }

    const int left = box.left() + threadLeading;
    const QFont titleFont = font(m_textSize);
    const QFont smallFont = font(smallPoints);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int smallHeight = QFontMetrics(smallFont).height();
    int y = box.top() + threadVertical;
    drawLine(painter, QRect(left, y, right - left, titleHeight), entry.row.title, titleFont, text);
    y += titleHeight + lineGap;
    if (!entry.subtitle.isEmpty()) {
        drawLine(painter, QRect(left, y, right - left, smallHeight), entry.subtitle, smallFont,
                 secondary(palette));
        y += smallHeight + lineGap;
    }
    // Without a subtitle the job line takes its place, since y has not moved on; the height from
    // threadHeight() shrinks to match.
    if (const auto job = joblabel::record(m_model->store()->jobs(), entry.row, entry.device))
        drawLine(painter, QRect(left, y, right - left, smallHeight), joblabel::text(*job), smallFont,
                 secondary(palette));
}
