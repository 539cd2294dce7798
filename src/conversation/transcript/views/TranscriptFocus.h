#pragma once
// Keyboard focus in the transcript. Tab and Shift+Tab reach only the rows on screen, top to
// bottom: Tab from the transcript itself goes on into them, and past the last of them to what
// follows the rows (the timeline, "回到底部"); Shift+Tab comes back the same way. Qt's own focus
// chain, where rows sit in the order they were made, never lands in them: such a step goes on
// past the rows. A stop reached so is brought wholly into view. The arrow keys up and down on a
// row's part that has no use for them go to the previous or next message (the transcript's
// `step`). A message's interactive parts are stops of
// their own: its picture, expand buttons and reply fields as widgets, the links and copy buttons
// of its text inside the text's view, which walks them before the focus moves on. A row rebuilt
// while it holds the focus hands it to the transcript itself (ringed when the keyboard had it),
// and an answered question hands it on to the next open question.
//
// It watches only the rows' own widgets (each row and everything made inside it, handed over by
// `adopt` as the row is made), never the application: it lives and dies with the transcript, and
// a row's watch goes with the row. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>

class QAbstractScrollArea;
class QWidget;

class TranscriptFocus : public QObject
{
    Q_OBJECT

public:
    // `view` is the transcript; `rows` gives its materialised rows' widgets, top to bottom;
    // `reveal` scrolls a widget inside a row wholly into view (its top first when it is taller),
    // or the given part of it (in its own coordinates) when that is not null.
    using Reveal = std::function<void(QWidget *, const QRect &)>;
    TranscriptFocus(QAbstractScrollArea *view, std::function<QList<QWidget *>()> rows, Reveal reveal);

    // What Tab reaches past the last row stop, in order (the first that takes the focus wins);
    // Shift+Tab from the first of them that does comes back to the rows.
    void setFollowers(QList<QWidget *> followers);
    // Up (false) or Down (true) pressed on a row's part that does not use the arrows itself.
    void setStep(std::function<void(bool down)> step);

    // A row was made: focus arriving in it (or anything made inside it later) is watched.
    void adopt(QWidget *row);
    // The live row that holds `widget`, else null.
    QWidget *rowOf(const QWidget *widget) const;
    // What Tab reaches in the rows on screen, in reading order.
    QList<QWidget *> tabStops() const;
    // The transcript's Tab or Shift+Tab from inside a row, from the transcript itself into the
    // rows, or from its first follower back into them; false when none of these applies (Qt's
    // own handling does).
    bool moveFocus(bool next);
    // Before a row holding the focus goes away, the transcript itself takes it.
    void keepFocus(QWidget *row);
    // Gives the focus to the row's first stop, else to the transcript, as a key does (ringed).
    void focusRow(QWidget *row);
    // The messages of a row, top to bottom: each message of a row of several, else the row.
    static QList<QWidget *> messagesOf(QWidget *row);
    // Gives the focus to the message's first stop as a key does (ringed); false when it has none.
    bool focusMessage(QWidget *message);
    // A question was answered from `card`: the focus goes to the first stop of the next open
    // question after it. False when there is none (the caller passes the focus on).
    bool focusNextQuestion(QWidget *card);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QWidget *> stopsOf(QWidget *row, bool onScreenOnly) const;
    // The next widget Tab reaches from `from` outside the rows, going forward or back.
    QWidget *outsideRows(QWidget *from, bool next) const;
    // The first of the followers that takes the focus from Tab, else null.
    QWidget *firstFollower() const;
    // Where Tab goes from the last row stop (forward) or Shift+Tab from the first (back).
    QWidget *pastRows(QWidget *from, bool next) const;
    void steer(QWidget *target, Qt::FocusReason reason);
    // Qt's chain brought the focus into a row from outside: on past the rows.
    void enterRows(QWidget *entered, bool forward);
    void watch(QWidget *widget);
    // Brings what has the focus into view: a link or copy button inside a text, else the widget.
    void show(QWidget *focus);

    QAbstractScrollArea *m_view;
    std::function<QList<QWidget *>()> m_rows;
    Reveal m_reveal;
    QList<QPointer<QWidget>> m_followers;
    std::function<void(bool)> m_step;
    bool m_steering = false;   // the transcript itself is moving the focus
    bool m_byKeyboard = false; // the last focus that came into a row came from the keyboard
    // A part of a row lost the focus in the focus change under way: a Tab reason on the next
    // focus-in then came from inside the rows (the arrows between a question's options), not from
    // Qt's chain outside them.
    bool m_leavingRow = false;
};
