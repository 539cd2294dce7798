#pragma once
// The open conversation's transcript: one scroll area whose column holds the paging rows, one row
// per transcript block, the thread's live extras, the working row and the bottom anchor. It is a
// virtual list: row heights are kept per (row, revision, width, typography) in TranscriptRows,
// estimated until measured; the visible range comes from a binary search over row tops, and only
// rows within about a screen of the viewport exist as widgets (rebuilt when their content
// changes, dropped when far away), so a thread of thousands of blocks costs what one screen
// costs. A new snapshot is diffed by block id; only a thread switch starts over. Measuring a row
// or inserting rows above the view never moves what the reader sees.
//
// It also keeps the reading position: it follows the newest content unless the reader scrolled
// up (by wheel, scroll bar, keys or the timeline), holds the block that was at the top while an
// older page is paged in, marks the user message being read for the timeline, and offers "回到底部".
// Any scroll the reader makes releases the paging anchor. GUI thread only.
//
// From the keyboard, Tab and Shift+Tab reach only the rows on screen, top to bottom, whichever
// way the focus comes in, and leave the transcript past the last (or first) of them; Home and End
// (alone or with Ctrl) go to the first and the last message. A row rebuilt while it holds the
// focus hands it to the transcript itself.

#include "conversation/transcript/TranscriptAnchor.h"
#include "conversation/transcript/TranscriptRows.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <optional>

class ConversationTimeline;
class ScrollIntentObserver;
class Store;
class TranscriptScrollController;
class TypographyPreferences;
class QToolButton;

class TranscriptView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int columnLimit = 860;
    static constexpr int columnPadding = 30;
    static constexpr qreal currentLine = 80;

    explicit TranscriptView(Store *store, TypographyPreferences *typography = nullptr,
                            QWidget *parent = nullptr);
    ~TranscriptView() override;

    // The text shown for a forwarded message's delivery status.
    static QString deliveryLabel(const QString &status);
    // The user message being read: among `userMessages` in `positions`, the lowest at or above
    // the 80 pt line, else the highest below it; nothing when none is on screen.
    static std::optional<QString> currentMessage(const MessagePositions &positions,
                                                 const QSet<QString> &userMessages);

    // Whether the view keeps to the newest content (the footer's "跟随最新").
    bool follow() const { return m_follow; }
    void setFollow(bool follow);

    std::optional<QString> visibleMessageID() const { return m_visibleMessage; }
    const std::optional<TranscriptAnchor> &readingAnchor() const { return m_anchor; }
    const MessagePositions &positions() const { return m_positions; }
    TranscriptScrollController *scrollController() const { return m_scroll; }
    const TranscriptRows &rows() const { return m_rows; }
    ConversationTimeline *timeline() const { return m_timeline; }
    QToolButton *bottomButton() const { return m_bottomButton; }
    // The widget of a materialised row (a block's first item id, or an extra's key), else null.
    QWidget *rowWidget(const QString &key) const;
    // The materialised rows' widgets, top to bottom.
    QList<QWidget *> rowWidgets() const;
    // The row's rectangle in viewport coordinates.
    QRect rowRect(const QString &key) const;
    int materialisedCount() const { return int(m_live.size()); }

    // The paging row's action: stop following, remember the place, ask for the older page.
    void loadOlder();
    // The timeline's jump: stop following and bring the message's block to the top.
    void jumpTo(const QString &messageId);
    // "回到底部": follow again and scroll to the end.
    void scrollToBottom();
    // Brings the first (or last) message into view and gives it the keyboard focus.
    void goToMessage(bool last);
    // What Tab reaches in the rows on screen, in reading order.
    QList<QWidget *> tabStops() const;

Q_SIGNALS:
    void followChanged(bool follow);
    void visibleMessageChanged();
    // A message image's preview was decoded; the screen shows it.
    void previewRequested(const QImage &image);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Live
    {
        QPointer<QWidget> widget;
        quint64 revision = 0;
    };

    void refreshRows();
    void threadChanged();
    void relayout();
    void remeasure();
    QWidget *materialise(qsizetype index);
    QWidget *createRow(const TranscriptRows::Row &row);
    void release(const QString &key);
    void placeOverlays();
    void reportPositions();
    void userScrolled(bool towardsOlder);
    void releaseAnchor();
    void afterPass(bool prepend);
    QRect columnRect() const;
    qsizetype referenceRow(int offset) const;
    TranscriptRows::Metrics metrics() const;
    void updateRange();
    // The live row that holds `widget`, else null.
    QWidget *rowOf(const QWidget *widget) const;
    QList<QWidget *> stopsOf(QWidget *row, bool onScreenOnly) const;
    // The next widget Tab reaches from `from` outside the rows, going forward or back.
    QWidget *outsideRows(QWidget *from, bool next) const;
    void steer(QWidget *target, Qt::FocusReason reason);
    // The focus came into a row from outside: on to the first (or last) row stop on screen.
    void enterRows(QWidget *entered, bool forward);
    // Before a row holding the focus goes away, the transcript itself takes it.
    void keepFocus(QWidget *row);

    Store *m_store;
    TypographyPreferences *m_typography;
    TranscriptRows m_rows;
    QHash<QString, Live> m_live;
    TranscriptScrollController *m_scroll;
    ScrollIntentObserver *m_intent;
    ConversationTimeline *m_timeline;
    QToolButton *m_bottomButton;

    bool m_follow = true;
    std::optional<TranscriptAnchor> m_anchor;
    std::optional<QString> m_visibleMessage;
    MessagePositions m_positions;
    std::optional<QString> m_thread;
    QUuid m_changeID;
    quint64 m_style = 1;
    bool m_layingOut = false;
    bool m_layoutAgain = false;
    // The prepend record is let go after the page's snapshot arrived and a pass applied it.
    bool m_pageEnded = false;
    bool m_pageArrived = false;
    bool m_pageLoading = false;
    bool m_steering = false; // the view itself is moving the focus
};
