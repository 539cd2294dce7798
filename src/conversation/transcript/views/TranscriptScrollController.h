#pragma once
// Carries out the transcript's two scroll behaviours on its scroll area: keeping the view at
// the end while `following` (left alone within 0.5 pt of it), and keeping the reader's place
// while older content is inserted above (`prepend`, the content height and offset recorded just
// before the page was asked for). It decides nothing: the transcript sets the fields and asks
// for passes. However many changes arrive in one turn of the event loop (range, offset, viewport
// size, explicit requests), at most one correction pass runs, queued behind them. GUI thread only.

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

    // The latest position report of the transcript rows.
    MessagePositions messagePositions;
    bool following = true;
    std::optional<Prepend> prepend;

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
};
