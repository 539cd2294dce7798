#pragma once
// The open conversation's transcript: one scroll area whose column holds the paging rows, one row
// per transcript block, the thread's live extras, the working row and the bottom anchor. It is a
// virtual list: row heights are kept per (row, revision, width, typography) in TranscriptRows,
// estimated until measured; the visible range comes from a binary search over row tops. Rows on
// screen are built and measured before the view is painted; the rows within about a screen above
// and below are built after the paint, a slice at a time, so a jump costs what one screen costs.
// Rows farther away are dropped. A changed row takes its new content into the widgets it has
// where it can (a streaming agent message re-lays out only what changed) and is rebuilt otherwise.
// A new snapshot is diffed by block id; only a thread switch starts over. Measuring a row or
// inserting rows above the view never moves what the reader sees.
//
// The reading position is kept by its scroll controller: the view follows the newest content
// unless the reader scrolled up (by wheel, scroll bar, the scrolling keys or the timeline), holds
// the block that was at the top while an older page is paged in, and after it, until the reader
// scrolls. Moving the focus (Tab, the arrows, Home) takes the view to a row without ending
// following: the next new content brings it back to the end. The view marks the user message
// being read for the timeline and offers "回到底部". GUI thread only.
//
// How the transcript is read from the keyboard (Tab, the arrows, Home, End, Escape, F6) is its
// TranscriptFocus's. Screen readers know the view as "会话消息"; it shows the focus ring when the
// keyboard brings the focus to it.

#include "conversation/transcript/TranscriptAnchor.h"
#include "conversation/transcript/TranscriptReading.h"
#include "conversation/transcript/TranscriptRows.h"
#include "conversation/transcript/views/TranscriptAccessibility.h"
#include "conversation/transcript/views/TranscriptFocus.h"
#include "conversation/transcript/views/TranscriptRowFactory.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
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

class TranscriptView : public QAbstractScrollArea, public AccessibleRowList, public TranscriptFocusHost
{
    Q_OBJECT

public:
    static constexpr int columnLimit = 860;
    static constexpr int columnPadding = 30;

    explicit TranscriptView(Store *store, TypographyPreferences *typography = nullptr,
                            QWidget *parent = nullptr);
    ~TranscriptView() override;

    // Whether the view keeps to the newest content (the footer's "跟随最新").
    bool follow() const;
    void setFollow(bool follow);

    std::optional<QString> visibleMessageID() const { return m_visibleMessage; }
    const std::optional<TranscriptAnchor> &readingAnchor() const;
    const MessagePositions &positions() const { return m_positions; }
    TranscriptScrollController *scrollController() const { return m_scroll; }
    const TranscriptRows &rows() const override { return m_rows; }
    ConversationTimeline *timeline() const { return m_timeline; }
    QToolButton *bottomButton() const { return m_bottomButton; }
    // The widget of a materialised row (a block's first item id, or an extra's key), else null.
    QWidget *rowWidget(const QString &key) const override;
    // The materialised rows' widgets, top to bottom.
    QList<QWidget *> rowWidgets() const override;
    QWidget *accessibleViewport() const override { return viewport(); }
    // The rows, then the timeline and "回到底部".
    QList<QWidget *> accessibleChildren() const override;
    // The row's rectangle in viewport coordinates.
    QRect rowRect(const QString &key) const;
    int materialisedCount() const { return int(m_live.size()); }

    // The paging row's action: stop following, remember the place, ask for the older page.
    void loadOlder();
    // The timeline's jump: stop following and bring the message's block to the top.
    void jumpTo(const QString &messageId);
    // "回到底部": follow again and scroll to the end.
    void scrollToBottom() override;
    // Scrolls a widget inside a row wholly into view (its top, when it is taller than the view),
    // or `part` of it (in its coordinates) when that is not null.
    void reveal(QWidget *widget, const QRect &part = {}) override;
    // What Tab reaches in the rows on screen, in reading order.
    QList<QWidget *> tabStops() const;

    // What shows behind the rows. An opaque colour: the viewport paints it itself, so a scroll,
    // and new content at the end while following, move the pixels on screen and paint only the
    // strip uncovered and the rows that changed. Invalid (the default, and for any colour not
    // opaque): the view paints no background and whatever lies under it shows through, a
    // wallpaper that stays put while the rows move, so every move repaints the viewport.
    void setBackdrop(const QColor &colour);
    QColor backdrop() const { return m_backdrop; }

Q_SIGNALS:
    void followChanged(bool follow);
    void visibleMessageChanged();
    // A message image's preview was decoded; the screen shows it.
    void previewRequested(const QImage &image);
    // A question was answered from the keyboard and no open question follows: the focus goes on
    // to the composer's text field.
    void focusPassedOn();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // What the rows' buttons and images ask of this view.
    TranscriptRowActions rowActions();

    struct Live
    {
        QPointer<QWidget> widget;
        quint64 revision = 0;
    };
    void refreshRows();
    void threadChanged();
    void relayout() override;
    // Lays the rows out at the current offset: the rows on screen always; with `margins`, also
    // the rows within a screen above and below, until a slice of time is spent.
    // `place` stays where it is on screen throughout.
    void layoutPass(bool margins, const std::optional<TranscriptReading::Place> &place);
    bool buildMargins(qsizetype from, qsizetype to, int step, int width, const QElapsedTimer &clock,
                      bool &measured);
    void scheduleMargins();
    void remeasure() override;
    QWidget *materialise(qsizetype index) override;
    bool measureRow(qsizetype index, int width);
    void release(const QString &key);
    void placeOverlays();
    void reportPositions();
    void userScrolled(bool towardsOlder);
    // The keyboard moves the view to `offset`: following goes on, away from the end.
    void moveView(int offset) override;
    // The key of a materialised row's widget, else empty.
    QString keyOf(const QWidget *row) const override;
    QRect columnRect() const;
    std::optional<TranscriptReading::Place> placeHolder(int offset) const;
    void keepPlace(const std::optional<TranscriptReading::Place> &place);
    TranscriptRows::Metrics metrics() const;
    void updateRange() override;

    Store *m_store;
    TypographyPreferences *m_typography;
    TranscriptRows m_rows;
    TranscriptRowFactory m_factory;
    QHash<QString, Live> m_live;
    TranscriptScrollController *m_scroll;
    ScrollIntentObserver *m_intent;
    ConversationTimeline *m_timeline;
    QToolButton *m_bottomButton;
    TranscriptFocus *m_focus;

    std::optional<QString> m_visibleMessage;
    MessagePositions m_positions;
    std::optional<QString> m_thread;
    QUuid m_changeID;
    quint64 m_style = 1;
    QColor m_backdrop;
    bool m_layingOut = false;
    // How far the offset moved within the current pass while following, for the pixels to move
    // with it at the pass's end.
    int m_passScroll = 0;
    bool m_layoutAgain = false;
    // Rows near the screen wait to be built; the build is posted behind the next paint.
    bool m_marginsWanted = false;
    bool m_marginsPosted = false;
};
