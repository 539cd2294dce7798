#pragma once
// Keyboard focus in the transcript. Tab and Shift+Tab reach only the rows on screen, top to
// bottom, whichever way the focus comes in, and leave the transcript past the last (or first) of
// them; a stop reached so is brought wholly into view. A message's interactive parts are stops of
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

    // A row was made: focus arriving in it (or anything made inside it later) is watched.
    void adopt(QWidget *row);
    // The live row that holds `widget`, else null.
    QWidget *rowOf(const QWidget *widget) const;
    // What Tab reaches in the rows on screen, in reading order.
    QList<QWidget *> tabStops() const;
    // The transcript's Tab or Shift+Tab from inside a row; false when the focus is not in a row
    // (the transcript's own handling applies).
    bool moveFocus(bool next);
    // Before a row holding the focus goes away, the transcript itself takes it.
    void keepFocus(QWidget *row);
    // Gives the focus to the row's first stop, else to the transcript, as a key does (ringed).
    void focusRow(QWidget *row);
    // A question was answered from `card`: the focus goes to the first stop of the next open
    // question after it. False when there is none (the caller passes the focus on).
    bool focusNextQuestion(QWidget *card);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QWidget *> stopsOf(QWidget *row, bool onScreenOnly) const;
    // The next widget Tab reaches from `from` outside the rows, going forward or back.
    QWidget *outsideRows(QWidget *from, bool next) const;
    void steer(QWidget *target, Qt::FocusReason reason);
    // The focus came into a row from outside: on to the first (or last) row stop on screen.
    void enterRows(QWidget *entered, bool forward);
    void watch(QWidget *widget);
    // Brings what has the focus into view: a link or copy button inside a text, else the widget.
    void show(QWidget *focus);

    QAbstractScrollArea *m_view;
    std::function<QList<QWidget *>()> m_rows;
    Reveal m_reveal;
    bool m_steering = false;   // the transcript itself is moving the focus
    bool m_byKeyboard = false; // the last focus that came into a row came from the keyboard
};
