#pragma once
// A 24 pt strip beside the transcript with one marker per user message, centred in its height.
// Each marker has a slot of min(height / count, 20) pt; when the messages are so many that
// slots of at least 1 pt no longer fit, the slots shrink below 1 pt so the first and the last
// message stay reachable, and the pointer picks the nearest marker. The current message's marker
// is drawn long and in the primary colour. Hovering a marker previews the message and the
// agent's first reply to it; clicking it, or "跳到此处" in the preview, emits jump. From the
// keyboard the strip takes focus with Tab: the arrow keys (and Home, End, Page Up, Page Down)
// move a focus marker between messages, previewing each, Enter or Space jumps to it and Escape
// closes the preview; the focused strip is outlined and its focus marker drawn in the accent.
// Screen readers see each marker as a button of its own (TranscriptAccessibility), and hear the
// marker the keyboard moves to.

#include "conversation/transcript/views/TimelinePreview.h"
#include "model/ChatItem.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>

class QTimer;

class ConversationTimeline : public QWidget
{
    Q_OBJECT

public:
    static constexpr int stripWidth = 24;
    static constexpr qreal slotLimit = 20;

    explicit ConversationTimeline(QWidget *parent = nullptr);
    ~ConversationTimeline() override;

    void setItems(const QList<ChatItem> &items);
    void setSelectedID(const std::optional<QString> &id);
    std::optional<QString> selectedID() const { return m_selected; }
    std::optional<QString> hoveredID() const { return m_hovered; }
    // The message the keyboard is on while the strip has focus.
    std::optional<QString> focusedID() const { return m_focused; }
    // The user messages, in order.
    const QList<ChatItem> &messages() const { return m_messages; }

    // The slot height of every marker for `count` messages in `height` points.
    static qreal slot(qreal height, qsizetype count);
    // The agent's first non-empty reply after the message, before the next user message.
    static std::optional<QString> reply(const QList<ChatItem> &items, const QString &messageId);
    // "图片消息" for a message without text, a delivered message's body, else its text.
    static QString previewTitle(const ChatItem &message);

    // The index of the marker at `y` in this widget, or -1.
    int markerAt(qreal y) const;
    // The vertical centre of marker `index`.
    qreal markerCentre(int index) const;
    // The area of marker `index` that the pointer hits: its slot across the strip's width.
    QRect markerRect(int index) const;
    void setHovered(const std::optional<QString> &id);
    TimelinePreview *preview() const { return m_preview; }

    QSize sizeHint() const override { return QSize(stripWidth, 200); }

Q_SIGNALS:
    void jump(const QString &messageId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Geometry
    {
        qreal slot = 0;  // pitch between marker centres
        qreal first = 0; // the top of the first slot
    };
    Geometry geometry() const;
    void showPreview(int index);
    int indexOf(const std::optional<QString> &id) const;
    void moveFocus(int index);
    // Tells screen readers which marker the keyboard is on.
    void announceFocus();

    QList<ChatItem> m_items;
    QList<ChatItem> m_messages;
    std::optional<QString> m_selected;
    std::optional<QString> m_hovered;
    std::optional<QString> m_focused;
    QPointer<TimelinePreview> m_preview;
    QTimer *m_hideTimer;

    // The markers as last drawn, shown again while nothing they show changed: the strip lies over
    // the transcript, so every frame that repaints the rows under it repaints it too.
    struct MarkersKey
    {
        QSize size;
        qreal ratio = 0;
        quint64 messages = 0; // counts changes of m_messages
        int selected = -1;
        int hovered = -1;
        int focused = -1;
        bool focus = false;
        QRgb primary = 0;
        QRgb other = 0;
        QRgb accent = 0;
        bool operator==(const MarkersKey &) const = default;
    };
    void drawMarkers(QPainter &painter, const MarkersKey &key) const;
    QPixmap m_markers;
    MarkersKey m_markersKey;
    quint64 m_messagesRevision = 0;
};
