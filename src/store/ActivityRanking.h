#pragma once
// Orders the threads of all devices for the activity view: open question, running, unread,
// pinned, the rest; newest first within a class, then by conversation key. The order is a
// strict total order, so the result does not depend on the sort algorithm.

#include <QJsonObject>
#include <QString>

class ActivityRanking
{
public:
    enum Rank { OpenQuestion = 0, Active = 1, Unread = 2, Pinned = 3, Other = 4 };

    // The class of a thread row; `cachedState` is the state of its cached snapshot, if any.
    static int rank(const QJsonObject &row, const QJsonObject *cachedState);
    // The row's "updated_at" as a number; 0 when missing or not a number.
    static double updatedAt(const QJsonObject &row);
    // True when the first row goes before the second.
    static bool precedes(int rankA, double updatedA, const QString &keyA, int rankB, double updatedB,
                         const QString &keyB);
};
