/*
 * Each setter stores its value before signalling and stays silent when nothing changed, so a
 * listener that sets the same value again starts no loop.
 */
#include "knowledge/views/KnowledgeSheetState.h"

KnowledgeSheetState::KnowledgeSheetState(KnowledgeStore *library, QObject *parent)
    : QObject(parent), m_library(library)
{
}

void KnowledgeSheetState::setTab(int tab)
{
    if (m_tab == tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
}

void KnowledgeSheetState::setSourceDevice(const QString &device)
{
    if (m_sourceDevice == device)
        return;
    m_sourceDevice = device;
    Q_EMIT sourceDeviceChanged();
}
