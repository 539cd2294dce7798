/*
 * Joins the parts of the sheet: the dialog owns the store and the view state, the gate fills the
 * window, and a close request from the content rejects the dialog.
 */
#include "knowledge/views/KnowledgeView.h"

#include "access/views/PinUnlockView.h"
#include "access/views/ProtectedKnowledgeView.h"
#include "knowledge/KnowledgeStore.h"
#include "knowledge/views/KnowledgeContent.h"
#include "knowledge/views/KnowledgeSheetState.h"
#include "store/Store.h"

#include <QVBoxLayout>

namespace {
// The sheet's fixed size in layout points.
constexpr int sheetWidth = 1000;
constexpr int sheetHeight = 700;
} // namespace

KnowledgeView::KnowledgeView(Store *store, QWidget *parent)
    : QDialog(parent), m_library(new KnowledgeStore(store->relay(), this)),
      m_state(new KnowledgeSheetState(m_library, this))
{
    setWindowTitle(KnowledgeStore::libraryTitle);
    setFixedSize(sheetWidth, sheetHeight);
    // The factory captures the state and not the content, so each content it builds starts from
    // the same tab and chosen computer.
    m_gate = new ProtectedKnowledgeView(
        store, [state = m_state] { return new KnowledgeContent(state); }, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gate);
    connect(m_state, &KnowledgeSheetState::closeRequested, this, &QDialog::reject);
}
