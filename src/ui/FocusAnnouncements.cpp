#include "ui/FocusAnnouncements.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace FocusAnnouncements {
namespace {

// The handler the filter was put in front of; null: the platform's bridge.
QAccessible::UpdateHandler next = nullptr;
// What was announced last in this turn of the event loop: the widget and its part's index.
QPointer<QObject> lastWidget;
int lastChild = -1;
bool clearPosted = false;

void handle(QAccessibleEvent *event);

void passOn(QAccessibleEvent *event)
{
    if (next) {
        next(event);
        return;
    }
    // Without a handler QAccessible hands the event to the platform's bridge. Handed over again,
    // a table's model change updates the view's cache of child interfaces once more, which
    // rebuilds the cells' part from their persistent indexes and so leaves it as it was (only a
    // table's row and column header cells would move twice: the application shows none that
    // gain rows or columns).
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&handle);
}

bool inPopup(const QWidget *widget)
{
    return widget->window()->windowType() == Qt::Popup;
}

void handle(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::Focus) {
        passOn(event);
        return;
    }
    auto *widget = qobject_cast<QWidget *>(event->object());
    if (!widget || inPopup(widget)) {
        passOn(event);
        return;
    }
    // While a pop-up menu is open the keyboard is in it: the window's focus moving underneath (the
    // menu bar puts it back as it goes from one menu to the next) is not where the user is.
    if (QApplication::activePopupWidget())
        return;
    if (lastWidget == widget) {
        // Said already in this step (an item view announces its current row from two places),
        // or the whole of a widget whose part was just announced: the part is what was reached.
        if (event->child() == lastChild || (lastChild >= 0 && event->child() < 0))
            return;
    }
    lastWidget = widget;
    lastChild = event->child();
    if (!clearPosted) {
        clearPosted = true;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                lastWidget = nullptr;
                lastChild = -1;
                clearPosted = false;
            },
            Qt::QueuedConnection);
    }
    passOn(event);
}

} // namespace

void install()
{
    if (installed())
        return;
    next = QAccessible::installUpdateHandler(&handle);
}

bool installed()
{
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(current);
    return current == &handle;
}

} // namespace FocusAnnouncements
