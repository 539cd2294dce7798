#pragma once
// The form in which one knowledge item is edited before it is published as a new version:
// title, fixed name (only while the item has no id), scope, and the text of each file, one at a
// time. A file is editable only when it is UTF-8 text; anything else is shown as kept and goes
// back byte for byte. A file goes back changed only when its text was edited, and then with
// its untouched lines exact (see KnowledgeFileText), so opening or viewing a file never alters
// it. Edits survive switching between the files of the item; publishing hands the whole
// working copy to the store and does not wait. The editor is bound to one record (`item`) and
// never reloads it: the library screen replaces the editor when the record's identity changes.

#include <QJsonObject>
#include <QList>
#include <QWidget>
#include <optional>

#include "knowledge/KnowledgeFileText.h"

class KnowledgeStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class KnowledgeEditor : public QWidget
{
    Q_OBJECT

public:
    KnowledgeEditor(KnowledgeStore *library, QJsonObject item, QWidget *parent = nullptr);

    const QJsonObject &item() const { return m_item; }
    // The working copies of the files, with what has been flushed into them so far.
    const QList<QJsonObject> &files() const { return m_files; }
    int fileIndex() const { return m_fileIndex; }
    bool binary() const { return m_binary; }

    // Chooses the file at `index`: the shown file's edits go into its record first.
    void chooseFile(int index);
    void publish();
    void cancel();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showFile();
    void flushFile();
    void updateStatus();
    void updatePublish();
    void updateHistory();

    KnowledgeStore *m_library;
    const QJsonObject m_item;
    QJsonObject m_value;
    QList<QJsonObject> m_files;
    int m_fileIndex = 0;
    bool m_binary = false;
    std::optional<KnowledgeFileText> m_shown; // the shown text file as it was loaded

    QLineEdit *m_title;
    QLineEdit *m_name;
    QLineEdit *m_scope;
    QComboBox *m_picker;
    QPushButton *m_history;
    QLabel *m_previewNote;
    QPlainTextEdit *m_text;
    QLabel *m_status;
    QPushButton *m_cancel;
    QPushButton *m_publish;
};
