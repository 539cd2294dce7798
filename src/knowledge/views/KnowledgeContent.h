#pragma once
// What the knowledge gate shows once the guarding computer is unlocked: the header with
// "刷新" and "完成", the tab picker, the shown tab and the footer with the store's status. It
// reads and writes the sheet's view state and is built anew on every security change; each
// time it comes on screen it loads the library and picks the first computer for imports. Only
// the shown tab's widgets exist: switching tabs drops the others with their unsaved input.

#include <QPointer>
#include <QWidget>

class KnowledgeStore;
class KnowledgeSheetState;
class QLabel;
class QPushButton;
class QTabBar;
class QVBoxLayout;
class Spinner;

class KnowledgeContent : public QWidget
{
    Q_OBJECT

public:
    explicit KnowledgeContent(KnowledgeSheetState *state, QWidget *parent = nullptr);

    QWidget *tabContent() const { return m_page; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showTab();
    void updateBusy();
    void updateStatus();

    QPointer<KnowledgeSheetState> m_state;
    KnowledgeStore *m_library;
    Spinner *m_spinner;
    QPushButton *m_refresh;
    QTabBar *m_tabs;
    QVBoxLayout *m_pageLayout;
    QPointer<QWidget> m_page;
    QLabel *m_status;
};
