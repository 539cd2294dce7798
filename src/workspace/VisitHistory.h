#pragma once
// Back and forward history of the threads opened in one workspace window. Holds at most
// `capacity` visits; the index is -1 exactly when the list is empty, otherwise a valid position.

#include "model/Conversation.h"

#include <QList>
#include <QString>
#include <optional>

struct Visit
{
    Conversation row; // a copy of the thread row as it was when the visit was recorded
    QString device;

    QString key() const { return device + QLatin1Char('|') + row.id; }
};

class VisitHistory
{
public:
    static constexpr int capacity = 40;

    const QList<Visit> &visits() const { return m_visits; }
    int index() const { return m_index; }
    bool canGoBack() const { return m_index >= 1; }
    bool canGoForward() const { return m_index + 1 < m_visits.size(); }

    // Records the open thread as the current visit. Opening the visit that is already current
    // adds nothing; any other visit drops the forward part first. False when nothing changed.
    bool record(const Conversation &row, const QString &device);

    // Moves `steps` (−1 back, +1 forward) and returns the visit to open, or nothing when the
    // target lies outside the history (the position then stays).
    std::optional<Visit> step(int steps);

    void clear();

private:
    QList<Visit> m_visits;
    int m_index = -1;
};
