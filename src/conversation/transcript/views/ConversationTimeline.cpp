/*
 * Paints a narrow strip with one marker per user message and lets the pointer or the keyboard
 * preview a message and jump to it. setItems filters the user messages out of the item list;
 * markers, hit tests and lookups use that filtered list, while the full list is kept for finding
 * replies. Selection, hover and keyboard focus are held as message ids and turned into indices
 * when needed, so they stay right when older messages arrive in front. Setting a hover opens the
 * preview and clearing it hides it, and one single-shot timer delays the clearing.
 */
#include "conversation/transcript/views/ConversationTimeline.h"

#include "conversation/transcript/views/TimelinePreview.h"
#include "model/Durations.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <chrono>

namespace {
constexpr qreal markerHeight = 2;
constexpr qreal markerWidth = 8;
constexpr qreal markerWideWidth = 20;
constexpr qreal otherOpacity = 0.32;
// Page Up and Page Down move the focus marker by this many messages.
constexpr int pageMessages = 10;
// How long a preview stays after the pointer left the marker, so it can move into the preview.
constexpr std::chrono::milliseconds previewGrace{250};
} // namespace

ConversationTimeline::ConversationTimeline(QWidget *parent) : QWidget(parent), m_hideTimer(new QTimer(this))
{
    // Without tracking, move events arrive only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("消息时间线"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(stripWidth);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, [this] { setHovered(std::nullopt); });
}

ConversationTimeline::~ConversationTimeline()
{
    // The preview is handed the window rather than this strip, so it is not among the children Qt
    // deletes with the strip. When none was opened this deletes null, which does nothing.
    delete m_preview;
}

namespace {

// Whether two versions of a message are the same. A snapshot carries an unchanged message over
// with its texts shared: then nothing but the references needs comparing.
bool sameMessage(const ChatItem &a, const ChatItem &b)
{
    const auto shared = [](const auto &x, const auto &y) {
        return x.size() == y.size() && x.constData() == y.constData();
    };
    const bool deliveriesShared =
        a.delivery.has_value() == b.delivery.has_value() &&
        (!a.delivery || (a.delivery->kind == b.delivery->kind && shared(a.delivery->body, b.delivery->body)));
    if (a.kind == b.kind && shared(a.id, b.id) && shared(a.type, b.type) && shared(a.text, b.text) &&
        shared(a.images, b.images) && shared(a.questions, b.questions) && deliveriesShared)
        return true;
    // Separate buffers can still hold equal values, so a failed pointer check proves no change and
    // the full comparison decides.
    return a == b;
}

} // namespace

void ConversationTimeline::setItems(const QList<ChatItem> &items)
{
    m_items = items;
    // A new snapshot mostly keeps the user messages there were and adds some after them: those
    // that stay are kept, not copied again.
    qsizetype kept = 0;
    // Shared by both loops: the first stops it at the first user message that differs, and the
    // second copies from there. Old messages A, B, C against new A, B2, D keep one, cut the list
    // to A, then append B2 and D.
    qsizetype at = 0;
    for (; at < items.size(); ++at) {
        const ChatItem &item = items[at];
        if (item.kind != ItemKind::UserMessage)
            continue;
        if (kept == m_messages.size() || !sameMessage(m_messages[kept], item))
            break;
        ++kept;
    }
    const qsizetype before = m_messages.size();
    m_messages.resize(kept);
    for (; at < items.size(); ++at)
        if (items[at].kind == ItemKind::UserMessage)
            m_messages << items[at];
    // Both tests are needed: replacing the last of three messages leaves the size at three but
    // keeps only two, while appending a fourth keeps all three but changes the size. The revision
    // is part of the key that decides whether the markers are drawn again.
    if (kept != before || m_messages.size() != before)
        ++m_messagesRevision;
    // Only a strip with markers is a stop for Tab.
    setFocusPolicy(m_messages.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
    if (m_hovered && indexOf(m_hovered) < 0)
        setHovered(std::nullopt);
    // A focus whose message is gone moves to the newest message while the strip has the keyboard,
    // and is dropped otherwise.
    if (m_focused && indexOf(m_focused) < 0)
        m_focused = hasFocus() && !m_messages.isEmpty() ? std::optional(m_messages.last().id) : std::nullopt;
    update();
}

// Gives -1 both for no id and for an id that is not listed; callers treat the two alike.
int ConversationTimeline::indexOf(const std::optional<QString> &id) const
{
    if (!id)
        return -1;
    // Ids are distinct; the one asked about is mostly near the end (the message being read
    // while following, the last one the keyboard reached).
    for (int i = int(m_messages.size()) - 1; i >= 0; --i)
        if (m_messages[i].id == *id)
            return i;
    return -1;
}

void ConversationTimeline::setSelectedID(const std::optional<QString> &id)
{
    if (id == m_selected)
        return;
    m_selected = id;
    update();
}

// The height shared evenly, capped at slotLimit; a count of zero is taken as one to avoid dividing
// by zero.
qreal ConversationTimeline::slot(qreal height, qsizetype count)
{
    return qMin(height / qMax<qsizetype>(count, 1), slotLimit);
}

// Finds the first agent message with text between the given message and the next user message. For
// a question followed by an empty agent message and then "Done", it gives "Done"; a question
// followed directly by another question gives nothing.
std::optional<QString> ConversationTimeline::reply(const QList<ChatItem> &items, const QString &messageId)
{
    qsizetype i = 0;
    while (i < items.size() && items[i].id != messageId)
        ++i;
    if (i == items.size())
        return std::nullopt;
    for (++i; i < items.size(); ++i) {
        const ChatItem &item = items[i];
        if (item.kind == ItemKind::UserMessage)
            break;
        if (item.kind == ItemKind::AgentMessage && !item.text.isEmpty())
            return item.text;
    }
    return std::nullopt;
}

QString ConversationTimeline::previewTitle(const ChatItem &message)
{
    // This test comes first, so a message without text gets the image title even when it has a
    // delivery.
    if (message.text.isEmpty())
        return ChatItem::imageMessageTitle;
    if (message.delivery)
        return message.delivery->body;
    return message.text;
}

ConversationTimeline::Geometry ConversationTimeline::geometry() const
{
    const qreal available = height();
    const qsizetype count = m_messages.size();
    Geometry result;
    if (count == 0)
        return result;
    // Slots of at least 1 pt while they fit; below that the column is squeezed into the strip
    // so every marker stays inside it.
    const qreal frame = qMax<qreal>(slot(available, count), 1);
    // At height 300 with 400 messages, slots of 1 would need 400, so each gets 0.75 and the column
    // starts at 0. A column shorter than the strip is centred by the next line.
    result.slot = frame * count <= available ? frame : available / count;
    result.first = (available - result.slot * count) / 2;
    return result;
}

qreal ConversationTimeline::markerCentre(int index) const
{
    const Geometry g = geometry();
    return g.first + g.slot * (index + 0.5);
}

// The height is at least 1 and the rectangle is rounded outwards, so the rectangles of squeezed
// neighbours can overlap.
QRect ConversationTimeline::markerRect(int index) const
{
    const Geometry g = geometry();
    const qreal top = g.first + g.slot * index;
    return QRectF(0, top, width(), qMax<qreal>(g.slot, 1)).toAlignedRect();
}

int ConversationTimeline::markerAt(qreal y) const
{
    const Geometry g = geometry();
    // A strip of zero height has zero slots, which must not reach the division below.
    if (m_messages.isEmpty() || g.slot <= 0)
        return -1;
    const qreal relative = y - g.first;
    if (relative < 0 || relative >= g.slot * m_messages.size()) {
        // Outside the column: only squeezed columns fill the strip, so nothing is hit.
        return -1;
    }
    // The clamp keeps a rounded quotient at the column's very end from giving an index one past
    // the last message.
    return qBound(0, int(relative / g.slot), int(m_messages.size()) - 1);
}

void ConversationTimeline::paintEvent(QPaintEvent *)
{
    if (m_messages.isEmpty())
        return;
    QColor other = Theme::secondary(palette());
    other.setAlphaF(other.alphaF() * otherOpacity);
    // The focused id outlives the keyboard focus, so its marker is shown only while the strip has
    // it.
    const bool keyboard = hasFocus() && m_focused;
    const qreal ratio = devicePixelRatioF();
    // Holds what the drawing depends on: the size and the revision cover the geometry, the rest
    // covers markers and colours. Anything further that drawMarkers comes to read must join this
    // key, or a stale picture stays on screen.
    const MarkersKey key{size(),
                         ratio,
                         m_messagesRevision,
                         indexOf(m_selected),
                         indexOf(m_hovered),
                         keyboard ? indexOf(m_focused) : -1,
                         hasFocus(),
                         Theme::primary(palette()).rgba(),
                         other.rgba(),
                         Theme::accent(palette()).rgba()};
    if (m_markers.isNull() || !(key == m_markersKey)) {
        // The pixmap is sized in device pixels and painted in logical ones: a strip 20 by 600 at
        // ratio 2 gets 40 by 1200.
        m_markers = QPixmap(size() * ratio);
        m_markers.setDevicePixelRatio(ratio);
        m_markers.fill(Qt::transparent);
        QPainter painter(&m_markers);
        drawMarkers(painter, key);
        m_markersKey = key;
    }
    QPainter painter(this);
    painter.drawPixmap(QPointF(0, 0), m_markers);
}

void ConversationTimeline::drawMarkers(QPainter &painter, const MarkersKey &key) const
{
    const QColor other = QColor::fromRgba(key.other);
    if (key.focus) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor::fromRgba(key.accent), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
        painter.restore();
    }
    // Squeezed markers overlap; draw each pixel row once, the current one last and on top.
    const Geometry strip = geometry();
    // Starts at -1 so that the first marker is drawn even with its centre at 0.
    qreal lastDrawn = -1;
    for (int i = 0; i < m_messages.size(); ++i) {
        if (i == key.selected || i == key.hovered || i == key.focused)
            continue;
        const qreal centre = strip.first + strip.slot * (i + 0.5);
        // The colour is translucent, so overlapping markers would add up to a darker one. With
        // slots of 0.75 the centres are 0.375, 1.125 and 1.875: the second is 0.75 from the first
        // and skipped, the third is 1.5 away and drawn.
        if (centre - lastDrawn < 1)
            continue;
        lastDrawn = centre;
        painter.fillRect(QRectF(0, centre - markerHeight / 2, markerWidth, markerHeight), other);
    }
    if (key.hovered >= 0 && key.hovered != key.selected)
        painter.fillRect(
            QRectF(0, markerCentre(key.hovered) - markerHeight / 2, markerWideWidth, markerHeight), other);
    if (key.selected >= 0)
        painter.fillRect(
            QRectF(0, markerCentre(key.selected) - markerHeight / 2, markerWideWidth, markerHeight),
            QColor::fromRgba(key.primary));
    // The keyboard's marker: wide, a little taller and in the accent, above everything else.
    if (key.focused >= 0)
        painter.fillRect(
            QRectF(0, markerCentre(key.focused) - markerHeight, markerWideWidth, 2 * markerHeight),
            QColor::fromRgba(key.accent));
}

// Pointer, keyboard and timer all change the hover through here, which keeps the preview and the
// markers in step with it.
void ConversationTimeline::setHovered(const std::optional<QString> &id)
{
    if (id == m_hovered)
        return;
    m_hovered = id;
    update();
    if (!id) {
        if (m_preview)
            m_preview->hide();
        return;
    }
    for (int i = 0; i < m_messages.size(); ++i)
        if (m_messages[i].id == *id) {
            showPreview(i);
            return;
        }
}

void ConversationTimeline::showPreview(int index)
{
    if (!m_preview) {
        m_preview = new TimelinePreview(window());
        connect(m_preview, &TimelinePreview::jumpRequested, this, [this] {
            // The id is copied first because clearing the hover, which hides the preview, also
            // erases it.
            const std::optional<QString> id = m_hovered;
            setHovered(std::nullopt);
            if (id)
                Q_EMIT jump(*id);
        });
        // Entering the preview cancels the countdown begun when the pointer left the strip;
        // leaving the preview starts it again.
        connect(m_preview, &TimelinePreview::hoverChanged, this, [this](bool inside) {
            if (inside)
                m_hideTimer->stop();
            else
                m_hideTimer->start(durations::scaled(previewGrace));
        });
    }
    const ChatItem &message = m_messages[index];
    m_preview->setContent(previewTitle(message), reply(m_items, message.id));
    const QPoint anchor = mapToGlobal(QPoint(width() + 4, int(markerCentre(index))));
    // The height is read after the content is set, so that a change of size it brings counts in
    // the vertical centring.
    m_preview->move(anchor.x(), anchor.y() - m_preview->height() / 2);
    m_preview->show();
}

void ConversationTimeline::mouseMoveEvent(QMouseEvent *event)
{
    const int index = markerAt(event->position().y());
    if (index < 0) {
        // Each move outside the column restarts the countdown, so the preview closes only once the
        // grace has passed without another move.
        if (m_hovered)
            m_hideTimer->start(durations::scaled(previewGrace));
        return;
    }
    m_hideTimer->stop();
    setHovered(m_messages[index].id);
}

void ConversationTimeline::mousePressEvent(QMouseEvent *event)
{
    const int index = markerAt(event->position().y());
    if (event->button() != Qt::LeftButton || index < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    Q_EMIT jump(m_messages[index].id);
}

void ConversationTimeline::moveFocus(int index)
{
    if (m_messages.isEmpty())
        return;
    // Callers pass indices out of range: Up on the first marker stays there, and Page Up with
    // nothing focused asks for -11 and lands on 0.
    index = qBound(0, index, int(m_messages.size()) - 1);
    m_focused = m_messages[index].id;
    // A countdown left by the pointer would otherwise close the preview that the keyboard opens
    // next.
    m_hideTimer->stop();
    setHovered(m_focused);
    update();
    announceFocus();
}

void ConversationTimeline::announceFocus()
{
    const int index = indexOf(m_focused);
    if (!hasFocus() || index < 0)
        return;
    QAccessibleEvent event(this, QAccessible::Focus);
    // The child number is the marker's index among the user messages, so accessible children must
    // be numbered in that order.
    event.setChild(index);
    QAccessible::updateAccessibility(&event);
}

void ConversationTimeline::keyPressEvent(QKeyEvent *event)
{
    const int current = indexOf(m_focused);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        // With no marker focused yet, an arrow in either direction starts at the newest message.
        moveFocus(current < 0 ? int(m_messages.size()) - 1 : current - 1);
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        moveFocus(current < 0 ? int(m_messages.size()) - 1 : current + 1);
        break;
    case Qt::Key_PageUp:
        moveFocus(current - pageMessages);
        break;
    case Qt::Key_PageDown:
        moveFocus(current + pageMessages);
        break;
    case Qt::Key_Home:
        moveFocus(0);
        break;
    case Qt::Key_End:
        moveFocus(int(m_messages.size()) - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (current < 0) {
            QWidget::keyPressEvent(event);
            return;
        }
        setHovered(std::nullopt);
        Q_EMIT jump(m_messages[current].id);
        break;
    case Qt::Key_Escape:
        // Escape is used up only when it closes a preview; otherwise the base class gets it, so it
        // can still reach a parent.
        if (!m_hovered) {
            QWidget::keyPressEvent(event);
            return;
        }
        setHovered(std::nullopt);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ConversationTimeline::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Coming back from another window or a popup keeps the place; arriving anew starts from
    // the message being read, else the newest.
    const bool returning =
        event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    if (!returning || indexOf(m_focused) < 0)
        m_focused = indexOf(m_selected) >= 0 ? m_selected
                    : m_messages.isEmpty()   ? std::nullopt
                                             : std::optional(m_messages.last().id);
    // Returning from another window keeps the marker but does not open its preview again.
    if (m_focused && !returning)
        setHovered(m_focused);
    update();
    announceFocus();
}

void ConversationTimeline::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // A preview opened from the keyboard closes with the focus; the pointer's stays under it.
    if (m_hovered && m_hovered == m_focused && !underMouse())
        setHovered(std::nullopt);
    // The focus ring and the keyboard's marker must go, while m_focused stays for a later return.
    update();
}

void ConversationTimeline::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // The hover is not cleared at once, because the pointer may be on its way into the preview.
    if (m_hovered)
        m_hideTimer->start(durations::scaled(previewGrace));
}
