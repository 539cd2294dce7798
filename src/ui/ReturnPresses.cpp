/*
 * Turns unmodified Return and Enter into Space for the buttons it filters. Press and release are
 * both translated and the originals consumed, so the button sees a matching pair.
 */
#include "ui/ReturnPresses.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QRadioButton>

bool ReturnPresses::applies(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) && !qobject_cast<const QCheckBox *>(widget) &&
           !qobject_cast<const QRadioButton *>(widget);
}

void ReturnPresses::watch(QWidget *widget)
{
    if (applies(widget))
        widget->installEventFilter(this);
}

void ReturnPresses::unwatch(QWidget *widget)
{
    widget->removeEventFilter(this);
}

bool ReturnPresses::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool ret = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Keypad Enter carries KeypadModifier, which is masked out; Shift+Return, for example, passes
    // through untouched.
    if (!ret || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat(),
                    ushort(key->count()));
    // The new event runs through this same filter, but its key is Space, so it is let through
    // without recursion.
    QCoreApplication::sendEvent(watched, &space);
    event->setAccepted(space.isAccepted());
    return true;
}
