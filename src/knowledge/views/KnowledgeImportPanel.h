#pragma once
// The import tab: the computer to scan (the sheet's source computer), "扫描来源", and the
// sources the last scan found, each with "预览导入". An import only opens the computer's record
// in the editor; the tab switches to the library at once, before the reply, and nothing is
// published until the user does so.

#include <QPointer>
#include <QWidget>

class KnowledgeStore;
class KnowledgeSheetState;
class QComboBox;
class QPushButton;
class QVBoxLayout;

class KnowledgeImportPanel : public QWidget
{
    Q_OBJECT

public:
    explicit KnowledgeImportPanel(KnowledgeSheetState *state, QWidget *parent = nullptr);

private:
    void showDevices();
    void showSources();
    void updateBusy();

    QPointer<KnowledgeSheetState> m_state;
    KnowledgeStore *m_library;
    QComboBox *m_devices;
    QPushButton *m_scan;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    QList<QPushButton *> m_importButtons;
};
