#pragma once
// How the transcript is read from the keyboard. The transcript itself ("会话消息") is one stop;
// its messages' parts follow it in reading order, then what follows the rows (the timeline,
// "回到底部"):
// - Tab from the transcript starts at the first part on screen (a message cut by the top edge
//   included) and goes on, part after part, through the messages below, each scrolled in as it is
//   reached, to the last message and past it; Shift+Tab from what follows the rows starts at the
//   last part on screen and goes back up to the rows that were on screen when the keyboard came
//   in, then to the transcript itself. A message's parts are its picture, expand and reply
//   controls, and its text with the links and copy buttons in it, which are walked one by one. A
//   text entered by Tab starts at its first link or button on screen, else is reached as a whole
//   (the message itself), never far above the view; a whole text taller than the view does not
//   move it.
// - Up and Down (on the transcript, or on any part that has no use for them) go to the previous
//   and next message; Escape from a part goes to its message; Home and End (alone or with Ctrl)
//   to the first and the newest message, Home with the very top ("加载更早消息"). A message is
//   reached as itself: its text as a whole, else its first part.
// - F6 and Shift+F6 leave the transcript, from anywhere in it, for what follows it (the composer)
//   and what comes before it.
// Each move gives the focus once, to what it reaches; the view moves with it without ending
// following. Qt's own focus chain holds the rows' parts right after the transcript, in reading
// order (kept so as rows are made), so a Tab from outside never lands in a row out of order. A
// row rebuilt while it holds the focus hands it to the transcript itself (ringed when the
// keyboard had it); a palette switch, which rebuilds every row, gives it back to the same part.
// An answered question hands it on to the next open question.
//
// It watches only the rows' own widgets (each row and everything made inside it, handed over by
// `adopt` as the row is made), never the application: it lives and dies with the transcript, and
// a row's watch goes with the row. GUI thread only.

#include "conversation/markdown/views/MarkdownDocument.h"
#include "conversation/transcript/TranscriptRows.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <optional>

class MarkdownDocumentView;
class QAbstractScrollArea;
class QKeyEvent;
class QWidget;

// What the keyboard asks of the transcript it moves in (the transcript view implements it): its
// rows, the widgets of those built, and moving its view.
class TranscriptFocusHost
{
public:
    virtual const TranscriptRows &rows() const = 0;
    // The widget of a built row (by key), else null; the built rows' widgets, top to bottom.
    virtual QWidget *rowWidget(const QString &key) const = 0;
    virtual QList<QWidget *> rowWidgets() const = 0;
    // The key of a built row's widget, else empty.
    virtual QString keyOf(const QWidget *row) const = 0;
    // Builds the row at `index` (null when it makes no widget).
    virtual QWidget *materialise(qsizetype index) = 0;
    // The keyboard moves the view to `offset`: following goes on, away from the end.
    virtual void moveView(int offset) = 0;
    // Lays the rows out where the view stands; measures the built rows again.
    virtual void relayout() = 0;
    virtual void remeasure() = 0;
    virtual void updateRange() = 0;
    // Follows again, at the end.
    virtual void scrollToBottom() = 0;
    // Scrolls a widget inside a row wholly into view (its top first when it is taller than the
    // view), or `part` of it (in its coordinates) when that is not null.
    virtual void reveal(QWidget *widget, const QRect &part) = 0;

protected:
    ~TranscriptFocusHost() = default;
};

class TranscriptFocus : public QObject
{
    Q_OBJECT

public:
    // `view` is the transcript, `host` its rows.
    TranscriptFocus(QAbstractScrollArea *view, TranscriptFocusHost *host);

    // What Tab reaches past the last row stop, in order (the first that takes the focus wins);
    // Shift+Tab from the first of them that does comes back to the rows.
    void setFollowers(QList<QWidget *> followers);

    // A row was made: focus arriving in it (or anything made inside it later) is watched.
    void adopt(QWidget *row);
    // The live row that holds `widget`, else null.
    QWidget *rowOf(const QWidget *widget) const;
    // The stops of the rows on screen, in reading order.
    QList<QWidget *> tabStops() const;
    // Puts the rows' stops in Qt's focus chain right after the transcript, in reading order.
    void order();
    // The transcript's Tab or Shift+Tab from inside a row, from the transcript itself into the
    // rows, or from its first follower back into them; false when none of these applies (Qt's
    // own handling does).
    bool moveFocus(bool next);
    // The transcript's keys (arrows, Home, End, Escape, F6), from the transcript or a part of a
    // row that left them unused: true when it acted on it.
    bool keyPressed(const QKeyEvent *event);
    // Before a row holding the focus goes away, the transcript itself takes it.
    void keepFocus(QWidget *row);
    // A question was answered from `card`: the focus goes to the first stop of the next open
    // question after it. False when there is none (the caller passes the focus on).
    bool focusNextQuestion(QWidget *card);

    // Where the focus is in the rows: a row's key, its stop and the link or button in it.
    struct Spot
    {
        QString key;
        qsizetype stop = -1;
        int target = -1;
        Qt::FocusReason reason = Qt::OtherFocusReason;
    };
    std::optional<Spot> spot() const;
    // Gives the focus back to the same stop of the row now made for the key; false when there is
    // none.
    bool restore(const Spot &spot);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A row's stops in reading order; on screen only, or all of them.
    QList<QWidget *> stopsOf(QWidget *row, bool onScreenOnly) const;
    // The messages of a row, top to bottom: each message of a row of several, else the row.
    static QList<QWidget *> messagesOf(QWidget *row);
    QWidget *messageOf(QWidget *widget) const;
    // The message itself: its text, else its first stop.
    QWidget *mainStop(QWidget *message) const;
    // Gives the focus to the message itself as a key does (ringed); false when it has no stop.
    bool focusMessage(QWidget *message);
    // Up and Down: the next (or previous) message from the one holding the focus, or from the
    // transcript itself the first (or last) on screen.
    void stepMessage(bool down);
    // Home and End: the first (with the very top) or the newest message.
    void goToMessage(bool last);
    // F6 and Shift+F6: what follows the transcript in Qt's chain, or what comes before it.
    bool leave(bool next);
    // The row at `index` built and scrolled into view (its top first going down, when it is
    // taller than the view, else its bottom); null when it makes no widget.
    QWidget *bringIn(qsizetype index, bool down);
    // The focus lands on `stop` going forward or back; `entering` from outside the rows, where a
    // text takes its first (or last) link or button on screen, else itself as a whole.
    void land(QWidget *stop, bool next, bool entering);
    // The next widget Tab reaches from `from` outside the rows, going forward or back.
    QWidget *outsideRows(QWidget *from, bool next) const;
    // The first of the followers that takes the focus from Tab, else null.
    QWidget *firstFollower() const;
    // Where Tab goes from the last row stop (forward) or Shift+Tab from the first (back).
    QWidget *pastRows(QWidget *from, bool next) const;
    void steer(QWidget *target, Qt::FocusReason reason);
    void watch(QWidget *widget);
    // After a text's links or buttons were looked for (which lays out the blocks holding them):
    // the rows take the text's height, changed as those blocks were laid out.
    void settle(MarkdownDocumentView *text);
    // Brings what has the focus into view: a link or copy button inside a text, else the widget;
    // a text as a whole taller than the view, partly shown, stays where it is.
    void show(QWidget *focus);
    // Whether a widget (or a part of it) lies wholly above where the keyboard came in.
    bool above(QWidget *widget, const QRect &part) const;
    // The index in the transcript's rows of a live row, else -1.
    qsizetype indexOf(QWidget *row) const;

    QAbstractScrollArea *m_view;
    TranscriptFocusHost *m_host;
    QList<QPointer<QWidget>> m_followers;
    bool m_steering = false;   // the transcript itself is moving the focus
    bool m_byKeyboard = false; // the last focus that came into a row came from the keyboard
    bool m_orderPosted = false;
    // Where the view's top was when the keyboard came into the rows (by Tab from outside, a key
    // that goes to a message, a click): Shift+Tab goes no higher, in the transcript's coordinates.
    int m_entryTop = 0;
};
