#pragma once
// The sheet that picks a working folder on the selected computer for a new thread: it lists
// one folder's subfolders through the relay ("directories"), offers the computer's shortcut
// folders, goes up, searches by name, shows hidden folders and creates a folder
// ("makeDirectory"). "选择此文件夹" sets the store's project to "path:" + the folder, unless
// the selected computer changed meanwhile. Every request takes a new generation token; only
// the newest may change the listing, the status line or the busy state, and a reply arriving
// after the sheet closed finds nothing to update. GUI thread only.

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QUuid>
#include <qcoro/qcorotask.h>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QIcon;
class QListWidget;
class QPushButton;
class Spinner;
class Store;

class RemoteDirectoryPicker : public QDialog
{
    Q_OBJECT

public:
    RemoteDirectoryPicker(Store *store, QString deviceID, QWidget *parent = nullptr);

    QString path() const { return m_path; }
    QString message() const { return m_message; }
    bool busy() const { return m_busy; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void load(const QString &path, bool create);
    QCoro::Task<> doLoad(QString path, bool create);
    void navigate(const QString &path);
    void create();
    void choose();
    void showListing();
    void showState();
    QIcon folderIcon() const; // in the palette's secondary colour

    Store *m_store;
    QString m_deviceID;

    QString m_path;
    QString m_parent;
    QList<QJsonObject> m_entries;
    QList<QJsonObject> m_shortcuts;
    bool m_busy = false;
    QString m_message;
    QUuid m_generation = QUuid::createUuid();

    QLabel *m_deviceName;
    QWidget *m_shortcutRow;
    QHBoxLayout *m_shortcutLayout;
    QLabel *m_pathLabel;
    QPushButton *m_up;
    QLineEdit *m_query;
    QPushButton *m_search;
    QCheckBox *m_showHidden;
    QListWidget *m_list = nullptr;
    QLabel *m_messageLabel;
    QLineEdit *m_newName;
    QPushButton *m_create;
    Spinner *m_progress;
    QPushButton *m_choose;
};
