#pragma once
// The lists the sidebar derives from the store's thread rows: the agent and search filter,
// the project group names, the pinned, sectioned and loose threads, and the rank groups of the
// activity view. Plain functions over values, recomputed on every change; nothing is cached.

#include "model/ActivityRow.h"
#include "model/Conversation.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace threadlists {

// The group of threads without a project. Never shown as a project group of its own.
inline const QString otherThreads = QStringLiteral("其他会话");

// Orders texts by their Unicode scalar values after canonical (NFC) normalisation. QString's
// own comparison is by UTF-16 code units, which places characters above U+FFFF before
// U+E000..U+FFFF.
bool scalarLess(const QString &a, const QString &b);
// Whether two texts are canonically equivalent.
bool canonicallyEqual(const QString &a, const QString &b);
// Unique (by canonical equivalence, first occurrence kept) and sorted by scalarLess.
QStringList uniqueSorted(const QStringList &texts);

// The threads of `provider` whose title contains `search` ignoring case; all of them when
// `search` is empty. The search text is used as typed.
QList<Conversation> filtered(const QList<Conversation> &threads, Agent provider,
                             const QString &search);

bool inSection(const Conversation &row);      // not pinned and a non-empty "thread_section_id"
bool loose(const Conversation &row);          // neither pinned nor in a section
QString sectionName(const Conversation &row); // "sectionName", or "分区" when empty
QString groupOf(const Conversation &row);     // the project, or "其他会话" when empty

// Project names of the loose threads of `filtered` and of every known project, unique and
// sorted by scalar value.
QStringList groups(const QList<Conversation> &filtered, const QList<QJsonObject> &projects);

QList<Conversation> pinned(const QList<Conversation> &filtered);
QStringList sectionNames(const QList<Conversation> &filtered);
QList<Conversation> sectionRows(const QList<Conversation> &filtered, const QString &name);
QList<Conversation> projectRows(const QList<Conversation> &filtered, const QString &group);
QList<Conversation> looseRows(const QList<Conversation> &filtered);
// The first 15 threads of `filtered`.
QList<Conversation> recent(const QList<Conversation> &filtered);

// One rank of the activity view with its caption and rows, in the store's order.
struct ActivityGroup
{
    int rank = 0;
    QString caption;
    QList<ActivityRow> rows;
};
QString rankCaption(int rank);
// Ranks 0..4 in order, each with the rows of that rank whose title, device name and project,
// joined without separator, contain `search` ignoring case; ranks left empty are omitted.
QList<ActivityGroup> activityGroups(const QList<ActivityRow> &rows, const QString &search);
// "<device name> · claude" or "<device name> · codex", by the thread id.
QString activitySubtitle(const ActivityRow &row);

} // namespace threadlists
