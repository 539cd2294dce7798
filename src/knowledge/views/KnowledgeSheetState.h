#pragma once
// The knowledge sheet's view state that outlives a rebuild of its gated content: the tab shown,
// the computer chosen for imports, and the request to close the sheet. The sheet owns it; the
// content and its panels read and write it without knowing the sheet.

#include <QObject>
#include <QString>

class KnowledgeStore;

class KnowledgeSheetState : public QObject
{
    Q_OBJECT

public:
    enum Tab { Library = 0, Import = 1, Devices = 2 };

    KnowledgeSheetState(KnowledgeStore *library, QObject *parent);

    KnowledgeStore *library() const { return m_library; }

    // The tab shown: 0 the library, 1 the import, any other value the computers.
    int tab() const { return m_tab; }
    void setTab(int tab);
    // The id of the computer chosen on the import tab; "" when none.
    QString sourceDevice() const { return m_sourceDevice; }
    void setSourceDevice(const QString &device);

Q_SIGNALS:
    void tabChanged();
    void sourceDeviceChanged();
    // "完成" was pressed: the sheet closes.
    void closeRequested();

private:
    KnowledgeStore *m_library;
    int m_tab = Library;
    QString m_sourceDevice;
};
