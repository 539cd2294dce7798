#pragma once
// Return and keypad Enter press a focused button the way Space does: down on the key press,
// clicked on the release (a button with an instant menu opens it on the press). Qt's buttons
// answer Space alone, and a push button Return only inside a dialog. The application style
// (`ControlStyle`) owns one of these and gives it every push and tool button it polishes, in the
// window, its sheets and dialogs alike, so a new button is pressed by Return without a line of its
// own. A text field's own Return (send, search) never reaches it; check boxes and radio buttons
// keep Return for their dialog's default button. GUI thread only.

#include <QObject>

class QWidget;

class ReturnPresses : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether `widget` is a button Return presses.
    static bool applies(const QWidget *widget);
    void watch(QWidget *widget);
    void unwatch(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
