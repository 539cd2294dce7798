#include "ui/DialogFocus.h"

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
    if (!opener || !opener->isVisible() || !opener->isEnabled())
        return;
    // Moved on purpose while the dialog was open (the window's focus is somewhere the user can be).
    QWidget *current = opener->window()->focusWidget();
    if (current && current != opener && current->isVisible() && current->isEnabled() &&
        !dialog->isAncestorOf(current))
        return;
    opener->setFocus(Qt::ActiveWindowFocusReason);
}
