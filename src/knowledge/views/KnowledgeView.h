#pragma once
// The sheet "技能与上下文": the knowledge library behind the knowledge gate. The sheet owns the
// knowledge store, built from the application store's relay, and the view state that outlives
// a rebuild of the gated content (the shown tab and the computer chosen for imports). The
// content itself (KnowledgeContent) is built anew on every security change. Closing the sheet
// deletes the store; an operation still running completes on the service and its reply is
// dropped.

#include <QDialog>
#include <QString>

class KnowledgeStore;
class ProtectedKnowledgeView;
class Store;

class KnowledgeView : public QDialog
{
    Q_OBJECT

public:
    enum Tab { Library = 0, Import = 1, Devices = 2 };

    explicit KnowledgeView(Store *store, QWidget *parent = nullptr);

    KnowledgeStore *library() const { return m_library; }
    ProtectedKnowledgeView *gate() const { return m_gate; }

    // The tab shown: 0 the library, 1 the import, any other value the computers.
    int tab() const { return m_tab; }
    void setTab(int tab);
    // The id of the computer chosen on the import tab; "" when none.
    QString sourceDevice() const { return m_sourceDevice; }
    void setSourceDevice(const QString &device);

Q_SIGNALS:
    void tabChanged();
    void sourceDeviceChanged();

private:
    KnowledgeStore *m_library;
    ProtectedKnowledgeView *m_gate;
    int m_tab = Library;
    QString m_sourceDevice;
};
