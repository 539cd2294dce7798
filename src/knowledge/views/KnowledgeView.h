#pragma once
// The sheet "技能与上下文": the knowledge library behind the knowledge gate. The sheet owns the
// knowledge store, built from the application store's relay, and the view state that outlives
// a rebuild of the gated content (the shown tab and the computer chosen for imports). The
// content itself (KnowledgeContent) is built anew on every security change. Closing the sheet
// deletes the store; an operation still running completes on the service and its reply is
// dropped.

#include <QDialog>

class KnowledgeSheetState;
class KnowledgeStore;
class ProtectedKnowledgeView;
class Store;

class KnowledgeView : public QDialog
{
    Q_OBJECT

public:
    explicit KnowledgeView(Store *store, QWidget *parent = nullptr);

    KnowledgeStore *library() const { return m_library; }
    ProtectedKnowledgeView *gate() const { return m_gate; }
    // The tab shown and the computer chosen for imports, kept across rebuilds of the content.
    KnowledgeSheetState *state() const { return m_state; }

private:
    KnowledgeStore *m_library;
    KnowledgeSheetState *m_state;
    ProtectedKnowledgeView *m_gate;
};
