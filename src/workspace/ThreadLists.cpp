/*
 * Turns a flat list of threads into the lists a sidebar shows. The intended path is filtered()
 * first; its result then goes to groups(), pinned(), the section functions, projectRows(),
 * looseRows() or recent(), which do not look at agent or search again. Names are compared by their
 * NFC scalar values throughout, so a name that came out of uniqueSorted() finds its rows again in
 * sectionRows() or projectRows(). activityGroups() works on its own kind of row and does its own
 * search.
 */
#include "workspace/ThreadLists.h"

#include "model/Json.h"

#include <algorithm>

namespace threadlists {

namespace {
constexpr int recentLimit = 15;

// Composes first, so "e" plus U+0301 becomes the single value 0xE9; toUcs4 then joins a surrogate
// pair into one value, which sorts U+1F600 after U+FFFD.
QList<uint> scalars(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C).toUcs4();
}
} // namespace

bool scalarLess(const QString &a, const QString &b)
{
    const QList<uint> left = scalars(a);
    const QList<uint> right = scalars(b);
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

bool canonicallyEqual(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QStringList uniqueSorted(const QStringList &texts)
{
    // Holds a text beside its key, so it is normalised once and not again in every comparison of
    // the sort.
    struct Keyed
    {
        QList<uint> key;
        QString text;
    };
    QList<Keyed> keyed;
    keyed.reserve(texts.size());
    for (const QString &text : texts)
        keyed.append({scalars(text), text});
    // Stable, so the first of several equivalent texts is the one kept.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        return std::lexicographical_compare(a.key.cbegin(), a.key.cend(), b.key.cbegin(), b.key.cend());
    });
    QStringList result;
    const QList<uint> *previous = nullptr;
    for (const Keyed &entry : keyed) {
        // Equal keys are neighbours after the sort, so comparing with the last kept entry is
        // enough. The pointer stays valid because keyed is not changed during this loop.
        if (previous && *previous == entry.key)
            continue;
        result.append(entry.text);
        previous = &entry.key;
    }
    return result;
}

QList<Conversation> filtered(const QList<Conversation> &threads, Agent provider,
                             const QString &search)
{
    QList<Conversation> result;
    for (const Conversation &row : threads) {
        if (row.agent() != provider)
            continue;
        if (!search.isEmpty() && !row.title.contains(search, Qt::CaseInsensitive))
            continue;
        result.append(row);
    }
    return result;
}

// Pinned wins over a section: a row is either pinned, in a section or loose, and exactly one of
// the three.
bool inSection(const Conversation &row)
{
    return !row.pinned() && !json::string(row.raw, QStringLiteral("thread_section_id")).isEmpty();
}

bool loose(const Conversation &row)
{
    return !row.pinned() && json::string(row.raw, QStringLiteral("thread_section_id")).isEmpty();
}

QString sectionName(const Conversation &row)
{
    const QString name = json::string(row.raw, QStringLiteral("sectionName"));
    return name.isEmpty() ? QStringLiteral("分区") : name;
}

QString groupOf(const Conversation &row)
{
    return row.project.isEmpty() ? otherThreads : row.project;
}

QStringList groups(const QList<Conversation> &filtered, const QList<QJsonObject> &projects)
{
    QStringList names;
    // A loose thread without a project contributes otherThreads. The known projects below add
    // their names even when none of their threads passed the filter.
    for (const Conversation &row : filtered)
        if (loose(row))
            names.append(groupOf(row));
    for (const QJsonObject &project : projects)
        names.append(json::string(project, QStringLiteral("name")));
    return uniqueSorted(names);
}

QList<Conversation> pinned(const QList<Conversation> &filtered)
{
    QList<Conversation> result;
    for (const Conversation &row : filtered)
        if (row.pinned())
            result.append(row);
    return result;
}

QStringList sectionNames(const QList<Conversation> &filtered)
{
    QStringList names;
    for (const Conversation &row : filtered)
        if (inSection(row))
            names.append(sectionName(row));
    return uniqueSorted(names);
}

QList<Conversation> sectionRows(const QList<Conversation> &filtered, const QString &name)
{
    QList<Conversation> result;
    // Matches by name and not by section id, so sections that share a name appear together under
    // it.
    for (const Conversation &row : filtered)
        if (inSection(row) && canonicallyEqual(sectionName(row), name))
            result.append(row);
    return result;
}

QList<Conversation> projectRows(const QList<Conversation> &filtered, const QString &group)
{
    QList<Conversation> result;
    for (const Conversation &row : filtered)
        if (loose(row) && canonicallyEqual(groupOf(row), group))
            result.append(row);
    return result;
}

QList<Conversation> looseRows(const QList<Conversation> &filtered)
{
    QList<Conversation> result;
    for (const Conversation &row : filtered)
        if (loose(row))
            result.append(row);
    return result;
}

QList<Conversation> recent(const QList<Conversation> &filtered)
{
    return filtered.mid(0, recentLimit);
}

QString rankCaption(int rank)
{
    static const QStringList captions{QStringLiteral("待回答"), QStringLiteral("正在执行"),
                                      QStringLiteral("未读"), QStringLiteral("置顶"),
                                      QStringLiteral("最近更新")};
    // A rank out of range takes the nearest caption: -1 gives index 0, 9 gives index 4.
    return captions.at(std::clamp(rank, 0, int(captions.size()) - 1));
}

QList<ActivityGroup> activityGroups(const QList<ActivityRow> &rows, const QString &search)
{
    QList<ActivityGroup> result;
    // One pass per rank keeps the input order inside a group; a row ranked outside 0..4 appears in
    // none.
    for (int rank = 0; rank <= 4; ++rank) {
        ActivityGroup group{rank, rankCaption(rank), {}};
        for (const ActivityRow &row : rows) {
            if (row.rank != rank)
                continue;
            if (!search.isEmpty()) {
                // The parts run together, so a search can match across a seam: title "ab" and
                // device "cd" are found by "bc".
                const QString text = row.thread.title + row.device.name + row.thread.project;
                if (!text.contains(search, Qt::CaseInsensitive))
                    continue;
            }
            group.rows.append(row);
        }
        if (!group.rows.isEmpty())
            result.append(group);
    }
    return result;
}

QString activitySubtitle(const ActivityRow &row)
{
    return row.device.name + QStringLiteral(" · ") + wireName(row.thread.agent());
}

} // namespace threadlists
