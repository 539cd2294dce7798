#pragma once
// The library tab: on the left the button for a new context item and one row per library
// item (open it, or load its history), on the right the editor of the store's `editing`
// record or a placeholder. The editor is identified by the record's id, revision and preview
// revision: a record with the same identity keeps the open editor and its unsaved edits, any
// other one replaces it.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class ContentPlaceholder;
class KnowledgeEditor;
class KnowledgeStore;
class QLabel;
class QPushButton;
class QSplitter;
class QVBoxLayout;

class KnowledgeLibraryPanel : public QWidget
{
    Q_OBJECT

public:
    explicit KnowledgeLibraryPanel(KnowledgeStore *library, QWidget *parent = nullptr);

    KnowledgeEditor *editor() const;
    QSplitter *splitter() const { return m_split; }

private:
    void showItems();
    void showEditing();
    void markOpenItem(); // the row of the item open in the editor is drawn as open
    void updateBusy();

    KnowledgeStore *m_library;
    QSplitter *m_split;
    QPushButton *m_newContext;
    QVBoxLayout *m_rows;
    QWidget *m_rowsHost;
    QWidget *m_emptyBox;
    QLabel *m_empty;
    QList<QPushButton *> m_historyButtons;
    QWidget *m_right;
    QVBoxLayout *m_rightLayout;
    ContentPlaceholder *m_placeholder;
    QPointer<KnowledgeEditor> m_editor;
    QString m_editorKey;
};
