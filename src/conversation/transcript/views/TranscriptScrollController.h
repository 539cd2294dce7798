#pragma once
// The transcript's reading position on its scroll area: whether the view follows the newest
// content (kept at the end, left alone within 0.5 pt of it; while the keyboard has taken the view
// to a row elsewhere, `away`, it stays there until new content arrives), and while an older page
// is paged in,
// the record of the content height and offset taken just before it was asked for (`prepend`) and
// the block that was at the top (`anchor`), which holds the place until the reader scrolls.
// The transcript tells it what happened (the reader scrolled, a page was asked for or ended, new
// content arrived, rows reported their positions) and asks for passes; it keeps the rules of when
// the record and the anchor are let go. However many changes arrive in one turn of the event
// loop (range, offset, viewport size, explicit requests), at most one correction pass runs,
// queued behind them. GUI thread only.

#include "conversation/transcript/TranscriptAnchor.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QAbstractScrollArea;
class QScrollBar;
class QWidget;

class TranscriptScrollController : public QObject
{
    Q_OBJECT

public:
    struct Prepend
    {
        qreal height = 0; // content height when recorded
        qreal y = 0;      // offset when recorded
    };

    static constexpr qreal tolerance = 0.5;

    explicit TranscriptScrollController(QObject *parent = nullptr);

    // Connects to `area`'s vertical scroll bar and viewport; `contentHeight` gives the height of
    // everything that scrolls (the scroll bar alone cannot tell it for content shorter than the
    // viewport). Attaching again to the same area changes nothing.
    void attach(QAbstractScrollArea *area, std::function<qreal()> contentHeight);

    bool following() const { return m_following; }
    // Following again lets go of the prepend record and the anchor and queues a pass; it also
    // brings a view that is away back to the end.
    void setFollowing(bool following);
    // Following, but the view shows a place the keyboard moved it to (a row Tab reached): the
    // end is not kept until new content arrives, following is set again or the thread changes.
    bool away() const { return m_following && m_away; }
    // The keyboard moved the view off the end: while following, the view is away.
    void moveAway();
    // Whether the end holds the reader's place: following and not away.
    bool keepsEnd() const { return m_following && !m_away; }
    const std::optional<Prepend> &prepend() const { return m_prepend; }
    void clearPrepend() { m_prepend.reset(); }
    // The block that holds the place after an older page was asked for, until the reader scrolls.
    const std::optional<TranscriptAnchor> &anchor() const { return m_anchor; }

    // An older page was asked for: stop following, record the content and take the anchor from
    // the rows' latest `positions`.
    void olderPageRequested(const MessagePositions &positions);
    // Whether a page is being loaded; its end is remembered until a pass applied it.
    void setPageLoading(bool loading);
    // A new snapshot arrived (while a page is recorded, that is the page); a view that is away
    // goes back to the end.
    void contentArrived();
    // The rows' latest positions: once the anchor is among them and no page is loading, the
    // anchor holds the place and the record is let go.
    void positionsReported(const MessagePositions &positions, bool pageLoading);
    // The reader moved: neither the anchor nor the record holds the place any longer.
    void releaseAnchor();
    // Another thread: following, nothing recorded.
    void reset();

    // Queues one correction pass unless one is queued or there is nothing to keep.
    void scheduleLatest();
    bool isScheduled() const { return m_scheduled; }
    // Scrolls by `delta` points (positive: towards the end), clamped to the scrollable range.
    void adjust(qreal delta);
    // Records the current content height and offset as the prepend record.
    void recordPrepend();

    qreal contentHeight() const;
    qreal offset() const;
    qreal viewportHeight() const;

Q_SIGNALS:
    // After each pass that ran; `prepend` tells which kind.
    void passed(bool prepend);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runPass();
    void latest();
    void preservePrepend();
    void scrollTo(qreal y);
    QScrollBar *bar() const;

    QPointer<QAbstractScrollArea> m_area;
    // The area's viewport, watched for resizes. Compared as a plain widget: while the area is
    // being destroyed its viewport still sends events, and m_area must not be cast then.
    QPointer<QWidget> m_viewport;
    std::function<qreal()> m_contentHeight;
    QList<QMetaObject::Connection> m_connections;
    bool m_scheduled = false;
    bool m_following = true;
    bool m_away = false;
    std::optional<Prepend> m_prepend;
    std::optional<TranscriptAnchor> m_anchor;
    // The prepend record is let go after the page's snapshot arrived and a pass applied it.
    bool m_pageEnded = false;
    bool m_pageArrived = false;
    bool m_pageLoading = false;
};
