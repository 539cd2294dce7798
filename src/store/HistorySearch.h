#pragma once
// The history search's state: the rows found so far, whether the computer has more, whether a
// page is loading, and the bookkeeping that keeps pages in order. Each new search, and each
// change of device, agent or access, takes a fresh generation, so only a page of the current
// search is added; the offset counts what the computer sent, so the next page starts after it
// even when a row is dropped here. Rows never repeat an id and never lack one. GUI thread;
// `changed` follows every change of rows, more or loading.

#include "model/Conversation.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUuid>

class HistorySearch : public QObject
{
    Q_OBJECT

public:
    // What one page load carries from its start to its reply.
    struct Ticket
    {
        QUuid generation;
        QUuid load;
        int offset = 0;
    };

    const QList<Conversation> &rows() const { return m_rows; }
    bool more() const { return m_more; }
    bool loading() const { return m_loading; }

    // Starts loading a page; a new search (not `more`) first forgets the rows and the offset.
    Ticket start(bool more);
    // The page of `ticket` arrived. Its rows are added while its search is the current one and
    // `stillSelected` (the device and agent it was asked for are still selected); the loading
    // state ends for the current search, or for the latest load even when the search moved on.
    void land(const Ticket &ticket, const QJsonObject &reply, bool stillSelected);
    // Whether `ticket` belongs to the current search (its failure is to be shown).
    bool isCurrent(const Ticket &ticket) const { return m_generation == ticket.generation; }
    // The page of `ticket` failed: the loading state ends as for a reply that adds nothing.
    void fail(const Ticket &ticket);
    // A change of device, agent or access: pages of the running search are dropped.
    void invalidate() { m_generation = QUuid::createUuid(); }
    // The history panel closed: a page still in flight is dropped and loading ends at once.
    void end();
    // The rows go (the device was dropped or locked, the session ended).
    void clearRows();

Q_SIGNALS:
    void changed();

private:
    void setPage(const QList<Conversation> &rows, bool more, bool loading);

    QList<Conversation> m_rows;
    bool m_more = false;
    bool m_loading = false;
    QUuid m_generation = QUuid::createUuid();
    QUuid m_load; // the latest page load started
    int m_offset = 0;
};
