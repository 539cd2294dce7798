/*
 * Sorts a thread row into one of five classes and compares two rows by class, update time and key.
 * The classes are tested from most to least urgent and the first that fits wins, so a pinned
 * thread that is also running ranks as running.
 */
#include "store/ActivityRanking.h"

#include "model/Json.h"
#include "model/ThreadStatus.h"

namespace {

// A question is open unless its "answered" is the Boolean true.
bool lastTurnAsks(const QJsonObject &state)
{
    // Only the last turn counts: a question left open in an earlier turn no longer lifts the
    // thread.
    const QList<QJsonObject> turns = json::rows(state, QStringLiteral("turns"));
    if (turns.isEmpty())
        return false;
    for (const QJsonObject &item : json::rows(turns.last(), QStringLiteral("items"))) {
        for (const QJsonObject &question : json::rows(item, QStringLiteral("questions"))) {
            if (question.value(QStringLiteral("answered")) != QJsonValue(true))
                return true;
        }
    }
    return false;
}

} // namespace

int ActivityRanking::rank(const QJsonObject &row, const QJsonObject *cachedState)
{
    if (cachedState && lastTurnAsks(*cachedState))
        return OpenQuestion;
    if (cachedState && threadStatusOf(*cachedState) == ThreadStatus::Active)
        return Active;
    // Asked even when a cached state is not active, so either source alone makes the thread
    // running.
    if (threadStatusOf(row) == ThreadStatus::Active)
        return Active;
    if (json::flag(row, QStringLiteral("hasUnreadTurn")))
        return Unread;
    if (json::flag(row, QStringLiteral("is_pinned")))
        return Pinned;
    return Other;
}

double ActivityRanking::updatedAt(const QJsonObject &row)
{
    return json::number(row, QStringLiteral("updated_at")).value_or(0.0);
}

bool ActivityRanking::precedes(int rankA, double updatedA, const QString &keyA, int rankB, double updatedB,
                               const QString &keyB)
{
    if (rankA != rankB)
        return rankA < rankB;
    if (updatedA != updatedB)
        return updatedA > updatedB;
    // Equal keys give false both ways, as a sort's comparison must.
    return keyA < keyB;
}
