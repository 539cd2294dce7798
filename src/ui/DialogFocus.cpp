#include "ui/DialogFocus.h"

#include "ui/X11Focus.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>

void DialogFocus::watch(QWidget *widget)
{
    if (!qobject_cast<QDialog *>(widget))
        return;
    widget->installEventFilter(this);
    // A dialog deleted while open leaves no entry behind (its destroyed() comes after its
    // QObject part is all that is left: the key is only compared).
    connect(widget, &QObject::destroyed, this, [this](QObject *gone) { m_openers.remove(gone); });
}

void DialogFocus::unwatch(QWidget *widget)
{
    widget->removeEventFilter(this);
    m_openers.remove(widget);
}

bool DialogFocus::eventFilter(QObject *watched, QEvent *event)
{
    // A dialog being destroyed is no dialog any more: its entry goes with destroyed().
    auto *dialog = qobject_cast<QDialog *>(watched);
    if (!dialog)
        return false;
    if (event->type() == QEvent::Show)
        shown(dialog);
    else if (event->type() == QEvent::Hide)
        hidden(dialog);
    return false;
}

void DialogFocus::shown(QWidget *dialog)
{
    if (!dialog->isWindow())
        return;
    QWidget *focus = QApplication::focusWidget();
    // Shown while its parent's window was not the active one: the focus that window keeps.
    if ((!focus || dialog->isAncestorOf(focus)) && dialog->parentWidget())
        focus = dialog->parentWidget()->window()->focusWidget();
    if (focus && focus != dialog && !dialog->isAncestorOf(focus))
        m_openers.insert(dialog, focus);
}

void DialogFocus::hidden(QWidget *dialog)
{
    const QPointer<QWidget> opener = m_openers.take(dialog);
    if (!dialog->isWindow())
        return;
    // The application had the keyboard as the dialog went: one of its windows, a pop-up of its
    // own (which holds the keyboard without being the focus window), or the desktop's own chooser
    // that the dialog stands for (another program's window, the dialog itself never on screen).
    const bool hadKeyboard = QGuiApplication::focusWindow() || QApplication::activePopupWidget() ||
                             dialog->testAttribute(Qt::WA_DontShowOnScreen);
    if (QWidget *over = opener                   ? opener->window()
                        : dialog->parentWidget() ? dialog->parentWidget()->window()
                                                 : nullptr;
        over && hadKeyboard)
        reactivate(over, dialog);
    if (!opener || !opener->isVisible() || !opener->isEnabled())
        return;
    // Moved on purpose while the dialog was open (the window's focus is somewhere the user can be).
    QWidget *current = opener->window()->focusWidget();
    if (current && current != opener && current->isVisible() && current->isEnabled() &&
        !dialog->isAncestorOf(current))
        return;
    opener->setFocus(Qt::ActiveWindowFocusReason);
}

void DialogFocus::reactivate(QWidget *window, QWidget *dialog)
{
    // Once the hide is over, when none of the application's windows took over, the window the
    // dialog was over is made active again. The window manager usually does so by itself, but not
    // always: a file chooser closed by Return on a typed name left no window active (the keyboard
    // went nowhere) on openbox. Where the server gives the window the keyboard already while Qt
    // takes no window as active (reported after a desktop chooser), asking the window manager
    // again may change nothing: the server tells the window again instead (`X11Focus`).
    const QPointer<QWidget> guardedWindow(window);
    const QPointer<QWidget> guardedDialog(dialog);
    QMetaObject::invokeMethod(
        this,
        [guardedWindow, guardedDialog] {
            QWidget *active = QApplication::activeWindow();
            const bool taken = active && active->isVisible() && active != guardedDialog.data();
            if (!guardedWindow || taken || !guardedWindow->isVisible() || QApplication::activePopupWidget())
                return;
            if (!QGuiApplication::focusWindow() && X11Focus::isOn(guardedWindow))
                X11Focus::tellAgain(guardedWindow);
            else
                guardedWindow->activateWindow();
        },
        Qt::QueuedConnection);
}
