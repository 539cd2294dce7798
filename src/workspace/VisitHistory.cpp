/*
 * Keeps a list of visits with a current position, which record() appends after and step() moves
 * along.
 */
#include "workspace/VisitHistory.h"

bool VisitHistory::record(const Conversation &row, const QString &device)
{
    const Visit visit{row, device};
    if (m_index >= 0 && m_index < m_visits.size() && m_visits.at(m_index).key() == visit.key())
        return false;
    // Cuts the forward part: at index 1 of 4 visits, 2 remain before the new one; at -1 the list
    // is empty.
    m_visits.resize(m_index + 1);
    m_visits.append(visit);
    if (m_visits.size() > capacity)
        m_visits.removeFirst();
    m_index = int(m_visits.size()) - 1;
    return true;
}

std::optional<Visit> VisitHistory::step(int steps)
{
    const qsizetype target = qsizetype(m_index) + steps;
    if (target < 0 || target >= m_visits.size())
        return std::nullopt;
    m_index = int(target);
    return m_visits.at(m_index);
}

void VisitHistory::clear()
{
    m_visits.clear();
    m_index = -1;
}
