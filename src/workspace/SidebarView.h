#pragma once
// The sidebar column: the computer and agent picker, search toggle, new chat and activity rows,
// the search field, and the thread browser list (pinned threads, sections, project groups,
// recent threads, or the activity view). It holds only view state (search text, whether the
// search field shows, which groups are open); everything else is read from the store.

#include "model/Conversation.h"
#include "workspace/ThreadEdit.h"

#include <QListView>
#include <QWidget>
#include <functional>

class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class SidebarDelegate;
class SidebarModel;
class Store;
class SideActionButton;

// The list of the sidebar; reports where a click landed so a row can tell its ellipsis button
// from the rest of the row.
class SidebarList : public QListView
{
    Q_OBJECT

public:
    explicit SidebarList(QWidget *parent = nullptr) : QListView(parent) { setViewportMargins(6, 0, 6, 0); }

Q_SIGNALS:
    void clickedAt(const QModelIndex &index, const QPoint &position);
    void contextMenuAt(const QModelIndex &index, const QPoint &globalPosition);
    // Return or Enter on the current row.
    void activatedByKey(const QModelIndex &index);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    // Where a menu asked for from the keyboard opens: below the row's text.
    QPoint keyboardMenuPosition(const QModelIndex &index) const;
};

class SidebarView : public QWidget
{
    Q_OBJECT

public:
    SidebarView(Store *store, QWidget *parent = nullptr);

    SidebarModel *model() const { return m_model; }
    SidebarList *list() const { return m_list; }
    QPushButton *deviceMenuButton() const { return m_deviceButton; }
    QLineEdit *searchField() const { return m_searchField; }

    QString search() const;
    bool showSearch() const;
    void setShowSearch(bool show); // hiding the field empties the search text
    void clearSearch();
    // Fills the device and agent menu from the store (also used by tests).
    void fillDeviceMenu(QMenu *menu);
    // Fills the thread actions for the list row (also used by tests).
    void fillRowMenu(QMenu *menu, int row);

    // Where the thread actions hand a rename or move: the owner's hook, set once, not state.
    std::function<void(const ThreadEdit &)> onEdit; // NOLINT(misc-non-private-member-variables-in-classes)

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyColours();
    void refreshHeader();
    void clicked(const QModelIndex &index, const QPoint &position);
    void activate(const QModelIndex &index);
    void showRowMenu(int row, const QPoint &globalPosition);
    void applyTextSize();

    Store *m_store;
    SidebarModel *m_model;
    SidebarDelegate *m_delegate;
    QPushButton *m_deviceButton;
    QToolButton *m_searchButton;
    SideActionButton *m_newChat;
    SideActionButton *m_activity;
    QLineEdit *m_searchField;
    // Created after the header's controls, so Tab walks the header from top to bottom, then the
    // list.
    SidebarList *m_list;
    QString m_currentIdentity; // the keyboard's current row across a model reset
};
