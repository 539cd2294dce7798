#pragma once
// The card at the foot of the conversation in which the user writes the next message: the
// project row of a new thread, the attached images, the editor, and the row of the add-image
// button, the permission badge, the model and effort menus, stop and send. It keeps no state of
// its own: everything shown is derived from the store (see ComposerRules) on each change, and
// every action writes a store field, calls a store operation or asks the conversation screen
// for the folder picker or the full-access confirmation. GUI thread only.

#include <QHash>
#include <QPixmap>
#include <QUuid>
#include <QWidget>

class NativeComposer;
class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class Spinner;
class Store;
class TypographyPreferences;

class ComposerPanel : public QWidget
{
    Q_OBJECT

public:
    ComposerPanel(Store *store, TypographyPreferences *typography, QWidget *parent = nullptr);

    NativeComposer *editor() const { return m_editor; }

Q_SIGNALS:
    void directoryRequested();  // "选择文件夹…"
    void fullAccessRequested(); // "启用完全访问…"

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void refreshProjects();
    void refreshAttachments();
    void refreshTypography();
    void applyColours();
    void chooseImages();
    void fillPermissionMenu();
    void fillModelMenu();
    void fillEffortMenu();

    Store *m_store;
    TypographyPreferences *m_typography;

    QWidget *m_projectRow;
    QLabel *m_projectIcon;
    QComboBox *m_projects;
    QPushButton *m_chooseFolder;
    Spinner *m_metadataProgress;

    QScrollArea *m_strip;
    QWidget *m_stripContent;
    QHBoxLayout *m_stripLayout;
    QList<QUuid> m_shownAttachments;
    QHash<QUuid, QPixmap> m_thumbnails; // decoded once per attachment; a null pixmap: undecodable

    NativeComposer *m_editor;

    QToolButton *m_addImage;
    QToolButton *m_permission;
    QToolButton *m_model;
    QToolButton *m_effort;
    QAbstractButton *m_stop;
    QAbstractButton *m_send;
};
