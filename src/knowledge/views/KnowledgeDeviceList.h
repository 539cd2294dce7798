#pragma once
// The computers tab: one synchronisation card per computer of the store, in the store's order.
// A card is identified by its computer's id and selection revision: a refresh that brings the
// same revision keeps the card (and its unsaved ticks) and hands it the new record; a new
// revision, after a saved selection, builds the card anew from the saved selection.

#include <QList>
#include <QPair>
#include <QScrollArea>
#include <QString>

class KnowledgeDeviceView;
class KnowledgeStore;
class QVBoxLayout;

class KnowledgeDeviceList : public QScrollArea
{
    Q_OBJECT

public:
    explicit KnowledgeDeviceList(KnowledgeStore *library, QWidget *parent = nullptr);

    QList<KnowledgeDeviceView *> cards() const;

private:
    void showDevices();

    KnowledgeStore *m_library;
    QWidget *m_host;
    QVBoxLayout *m_column;
    QList<QPair<QString, KnowledgeDeviceView *>> m_cards; // by device key, in list order
};
