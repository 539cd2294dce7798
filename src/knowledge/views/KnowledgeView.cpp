#include "knowledge/views/KnowledgeView.h"

#include "access/views/PinUnlockView.h"
#include "access/views/ProtectedKnowledgeView.h"
#include "knowledge/KnowledgeStore.h"
#include "knowledge/views/KnowledgeContent.h"
#include "store/Store.h"

#include <QVBoxLayout>

namespace {
// The sheet's fixed size in layout points.
constexpr int sheetWidth = 1000;
constexpr int sheetHeight = 700;
} // namespace

KnowledgeView::KnowledgeView(Store *store, QWidget *parent)
    : QDialog(parent), m_library(new KnowledgeStore(store->relay(), this))
{
    setWindowTitle(QStringLiteral("技能与上下文"));
    setFixedSize(sheetWidth, sheetHeight);
    m_gate = new ProtectedKnowledgeView(
        store, [this] { return new KnowledgeContent(this); }, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gate);
}

void KnowledgeView::setTab(int tab)
{
    if (m_tab == tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
}

void KnowledgeView::setSourceDevice(const QString &device)
{
    if (m_sourceDevice == device)
        return;
    m_sourceDevice = device;
    Q_EMIT sourceDeviceChanged();
}
