#pragma once
// The narrow icon column at the window's left edge: lock the computer, chat, skills and
// context, history, activity, bind a computer, updates, and the account menu at its foot.
// It keeps no state: it redraws from the store and hands every destination to the workspace.

#include "workspace/Sheet.h"

#include <QWidget>
#include <functional>

class AccountSettingsMenu;
class QAbstractButton;
class Store;
class RailButton;

class NavigationRail : public QWidget
{
    Q_OBJECT

public:
    NavigationRail(Store *store, QWidget *parent = nullptr);

    AccountSettingsMenu *accountMenu() const { return m_account; }
    QAbstractButton *lockButton() const;
    QAbstractButton *chatButton() const;
    QAbstractButton *activityButton() const;

    // The owner's hooks, set once; a hook is a setting, not state the rail keeps.
    // NOLINTBEGIN(misc-non-private-member-variables-in-classes)
    // Opens a sheet; the settings router sends every action that names one here too.
    std::function<void(Sheet)> onSheet;
    // Starts binding a new computer.
    std::function<void()> onPair;
    // NOLINTEND(misc-non-private-member-variables-in-classes)

    // The settings router: "typography", "pair" and "logout" are handled here, every action
    // that names a sheet opens it in the workspace.
    void route(const QString &action);
    // Redraws from the store.
    void refresh();

private:
    Store *m_store;
    RailButton *m_lock;
    RailButton *m_chat;
    RailButton *m_activity;
    AccountSettingsMenu *m_account;
    QString m_lockDevice; // the computer the lock button was drawn for
};
