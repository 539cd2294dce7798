#pragma once
// A dialog gives the keyboard back to where the user was. When a dialog shows, the widget that had
// the focus outside it is its opener; when it hides, the opener takes the focus again, unless
// something in the opener's window took it meanwhile on purpose (the composer hands it to its text
// field once pictures are chosen) or the opener can no longer take it (gone, hidden, disabled).
// With a window manager the opener's window is activated again only after the dialog has gone;
// the focus set here is where that activation puts the keyboard. When the application had the
// keyboard as the dialog went and none of its windows is active once the dialog has gone, the
// opener's window asks the window manager to activate it, or, where the X server gave it the
// keyboard already and Qt did not take that in, has the server tell it again (`X11Focus`); a
// dialog that closes by itself while the user is in another program leaves the keyboard there.
// The application style (`ControlStyle`) gives it every dialog it polishes, file choosers and
// sheets alike. GUI thread only.

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

class DialogFocus : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void watch(QWidget *widget);
    void unwatch(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void shown(QWidget *dialog);
    void hidden(QWidget *dialog);
    // After `dialog` has gone, `window` is made active again unless another window took over.
    // Only asked for while the application had the keyboard as the dialog went.
    void reactivate(QWidget *window, QWidget *dialog);

    QHash<QObject *, QPointer<QWidget>> m_openers; // by open dialog
};
