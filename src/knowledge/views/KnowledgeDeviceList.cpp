/*
 * Shows the store's computers as a scrolling column of cards and matches the cards to the new
 * records on each devicesChanged. Cards whose key is still present are reused, the others are
 * created or removed, and the column is then laid out again in the store's order.
 */
#include "knowledge/views/KnowledgeDeviceList.h"

#include "knowledge/KnowledgeRecords.h"
#include "knowledge/KnowledgeStore.h"
#include "knowledge/views/KnowledgeDeviceView.h"

#include <QVBoxLayout>

KnowledgeDeviceList::KnowledgeDeviceList(KnowledgeStore *library, QWidget *parent)
    : QScrollArea(parent), m_library(library), m_host(new QWidget(this))
{
    setObjectName(QStringLiteral("knowledge.devices"));
    setAccessibleName(QStringLiteral("同步设备列表"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The cards are children of m_host, which owns them; the layout only positions them.
    m_column = new QVBoxLayout(m_host);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(18);
    m_column->addStretch(1);
    setWidget(m_host);
    connect(m_library, &KnowledgeStore::devicesChanged, this, &KnowledgeDeviceList::showDevices);
    showDevices();
}

QList<KnowledgeDeviceView *> KnowledgeDeviceList::cards() const
{
    QList<KnowledgeDeviceView *> cards;
    for (const auto &entry : m_cards)
        cards.append(entry.second);
    return cards;
}

void KnowledgeDeviceList::showDevices()
{
    // Holds the old cards while they are matched; whatever is left in it after the loop has no
    // record any more.
    QList<QPair<QString, KnowledgeDeviceView *>> previous = std::move(m_cards);
    m_cards.clear();
    for (const QJsonObject &device : m_library->devices()) {
        const QString key = knowledge::deviceKey(device);
        KnowledgeDeviceView *card = nullptr;
        for (qsizetype i = 0; i < previous.size(); ++i) {
            if (previous.at(i).first == key) {
                // Taking the card out of the list means that two records with an equal key can't
                // end up sharing one card.
                card = previous.takeAt(i).second;
                break;
            }
        }
        if (card)
            card->setDevice(device);
        else
            card = new KnowledgeDeviceView(m_library, device, m_host);
        m_cards.append({key, card});
    }
    for (const auto &entry : previous) {
        // Later, not at once: the refresh may have been started by a button of this card.
        entry.second->hide();
        entry.second->deleteLater();
    }
    // Lay the cards out in list order, before the closing stretch.
    while (m_column->count() > 0)
        delete m_column->takeAt(0);
    // Emptying the column deleted only its layout items, so kept cards are still alive and can be
    // added again at their new place.
    for (const auto &entry : std::as_const(m_cards)) {
        m_column->addWidget(entry.second);
        entry.second->show();
    }
    m_column->addStretch(1);
}
