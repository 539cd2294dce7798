/*
 * Gathers the results of a paged search. start() stamps a ticket with the search's generation, the
 * load's own id and the offset to ask from; the caller brings it back through land() or fail(),
 * which compare those stamps with the present ones to decide whether rows are added and whether
 * loading ends.
 */
#include "store/HistorySearch.h"

#include "model/Json.h"

#include <QSet>

void HistorySearch::setPage(const QList<Conversation> &rows, bool more, bool loading)
{
    if (m_rows == rows && m_more == more && m_loading == loading)
        return;
    m_rows = rows;
    m_more = more;
    m_loading = loading;
    Q_EMIT changed();
}

HistorySearch::Ticket HistorySearch::start(bool more)
{
    if (!more) {
        m_generation = QUuid::createUuid();
        m_offset = 0;
        // Loading keeps its value here, so a search that replaces a running one does not flicker
        // to idle before the next setPage().
        setPage({}, false, m_loading);
    }
    m_load = QUuid::createUuid();
    const Ticket ticket{m_generation, m_load, m_offset};
    setPage(m_rows, m_more, true);
    return ticket;
}

void HistorySearch::land(const Ticket &ticket, const QJsonObject &reply, bool stillSelected)
{
    const bool current = m_generation == ticket.generation;
    // A change of device or agent renews the generation without starting a search; the reply
    // of the load it overtook still ends the loading state, or it would never end.
    const bool ends = current || m_load == ticket.load;
    if (current && stillSelected) {
        const QList<QJsonObject> page = json::rows(reply, QStringLiteral("threads"));
        QList<Conversation> rows = m_rows;
        QSet<QString> seen;
        for (const Conversation &row : rows)
            seen.insert(row.id);
        for (const QJsonObject &object : page) {
            Conversation row(object);
            if (row.id.isEmpty() || seen.contains(row.id))
                continue;
            seen.insert(row.id);
            rows.append(std::move(row));
        }
        // Skipped rows count too: a page of 20 with 2 repeats adds 18 rows but moves the offset by
        // 20.
        m_offset += int(page.size());
        setPage(rows, json::flag(reply, QStringLiteral("hasMore")), false);
    } else if (ends) {
        setPage(m_rows, m_more, false);
    }
}

void HistorySearch::fail(const Ticket &ticket)
{
    if (isCurrent(ticket) || m_load == ticket.load)
        setPage(m_rows, m_more, false);
}

void HistorySearch::end()
{
    m_generation = QUuid::createUuid();
    // A null id matches no ticket from start(), so a late reply fails both tests and changes
    // nothing.
    m_load = QUuid();
    setPage(m_rows, m_more, false);
}

void HistorySearch::clearRows()
{
    if (m_rows.isEmpty())
        return;
    m_rows.clear();
    Q_EMIT changed();
}
