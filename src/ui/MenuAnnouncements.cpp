#include "ui/MenuAnnouncements.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QMenu>

void MenuAnnouncements::watch(QWidget *widget)
{
    if (qobject_cast<QMenu *>(widget))
        widget->installEventFilter(this);
}

void MenuAnnouncements::unwatch(QWidget *widget)
{
    widget->removeEventFilter(this);
}

bool MenuAnnouncements::eventFilter(QObject *watched, QEvent *event)
{
    // Not a menu any more while it is being destroyed: nothing to announce then.
    auto *menu = qobject_cast<QMenu *>(watched);
    if (!menu)
        return false;
    if (event->type() == QEvent::Show && menu->isWindow() && !menu->activeAction()) {
        QAccessibleEvent focus(menu, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    } else if (event->type() == QEvent::Hide && menu->isWindow()) {
        // The popup is closed once this hide is done: then the keyboard is back where it was
        // (or in the next menu up, which says so itself when an item is highlighted).
        QMetaObject::invokeMethod(
            this,
            [] {
                QWidget *focus = QApplication::focusWidget();
                if (!focus || QApplication::activePopupWidget())
                    return;
                // An item opened a dialog over the window: the keyboard goes to the dialog as the
                // window manager activates it, and the dialog's focus says so then.
                QWidget *modal = QApplication::activeModalWidget();
                if (modal && modal != focus->window())
                    return;
                QAccessibleEvent back(focus, QAccessible::Focus);
                QAccessible::updateAccessibility(&back);
            },
            Qt::QueuedConnection);
    }
    return false;
}
