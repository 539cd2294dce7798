#pragma once
// Screen readers learn of a pop-up menu as it opens and of the focus coming back when it closes.
// Qt tells the desktop's accessibility bus of a widget's focus through its focus changes, but a
// pop-up menu never takes the focus: only an item highlighted from the keyboard says anything, and
// a menu popped up by our own code (the account menu, a button's menu, a context menu) opens with
// none highlighted. Pop-ups are also left out of the application's accessible windows, so nothing
// leads a screen reader to the menu: it is on screen and silent. Here the menu itself is announced
// as focused when it shows with no item highlighted (its items follow as the arrows reach them,
// each named and counted), and the widget the keyboard returns to is announced when the last
// pop-up closes (not when an item opened a dialog, which takes the keyboard). The application style (`ControlStyle`) gives it every menu it polishes. GUI
// thread only.

#include <QObject>

class QWidget;

class MenuAnnouncements : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void watch(QWidget *widget);
    void unwatch(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
