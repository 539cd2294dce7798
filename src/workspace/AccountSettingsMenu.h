#pragma once
// The gear button at the foot of the rail and the account menu it pops up: the account, the
// connection state, the usage quota of the selected computer, the settings submenu and
// logging out. The menu is built from the value held at the click and is not updated while
// open; a change of the usage scope closes it, so it never shows one computer's quota or
// settings after the context changed. Chosen items hand their action name to `action`.

#include "extras/UsageWindow.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <functional>

class QMenu;

class AccountSettingsMenu : public QToolButton
{
    Q_OBJECT

public:
    struct Value
    {
        QString account;
        bool connected = false;
        QString deviceName;
        QList<UsageWindow> windows;
        bool canShare = false;
        QString accessScope;
    };

    explicit AccountSettingsMenu(QWidget *parent = nullptr);

    // Called on every redraw of the rail; closes an open menu when the scope changed.
    void setValue(const Value &value);
    // Computes the value afresh when the menu opens (the usage windows depend on the time).
    void setValueSource(std::function<Value()> source) { m_source = std::move(source); }
    void setAction(std::function<void(const QString &)> action) { m_action = std::move(action); }

    // Builds the menu that a click shows (also used by tests).
    QMenu *buildMenu(const Value &value);
    QMenu *openMenu() const { return m_menu; }

    // Pops the menu up right of the button at its bottom edge.
    void open();
    // Where the menu opens for a button at `anchor` (global coordinates): beside the button, its
    // top at the button's foot; upwards, its foot at the button's foot, when the screen's
    // `available` area has no room below; never above the available area.
    static QPoint popupPosition(const QRect &anchor, const QSize &menu, const QRect &available);

protected:
    void changeEvent(QEvent *event) override;

private:
    void invoke(QAction *item);

    Value m_value;
    std::function<Value()> m_source;
    std::function<void(const QString &)> m_action;
    QPointer<QMenu> m_menu;
    bool m_tracking = false;
};
