/*
 * Derives one flat list of sidebar entries from the store and the view state, and reports changes
 * to views in the smallest form that fits. Whatever alters the list ends in rebuild(), which
 * compares a fresh list with m_entries and then either resets the model or signals single rows.
 * reindex() keeps lookups of plain row numbers beside the entries, so it has to follow each
 * replacement of m_entries and each change in which rows show a job line. Job packets and the two
 * timers use those numbers to ask for repaints without touching the entries.
 */
#include "workspace/SidebarModel.h"

#include "model/Durations.h"
#include "store/Store.h"
#include "workspace/JobLabel.h"
#include "workspace/ThreadLists.h"

#include <QTimer>

using namespace std::chrono_literals;

namespace {
// Job lines show whole seconds.
constexpr auto jobTick = 1s;
// Frame interval of the running-thread spinner.
constexpr auto spinnerTick = 100ms;
} // namespace

// Title, status, subtitle text and the enabled flag are left out on purpose, since they can change
// in place. A subtitle going from "a" to "b" keeps the shape, while one going from "" to "a"
// breaks it, because the row gains a line.
bool SidebarEntry::sameShape(const SidebarEntry &other) const
{
    return kind == other.kind && text == other.text && expanded == other.expanded && indent == other.indent &&
           device == other.device && row.id == other.row.id && subtitle.isEmpty() == other.subtitle.isEmpty();
}

SidebarModel::SidebarModel(Store *store, QObject *parent)
    : QAbstractListModel(parent), m_store(store), m_jobTimer(new QTimer(this)),
      m_spinnerTimer(new QTimer(this))
{
    m_jobTimer->setInterval(durations::scaledMs(jobTick));
    m_spinnerTimer->setInterval(durations::scaledMs(spinnerTick));
    connect(m_jobTimer, &QTimer::timeout, this, &SidebarModel::tickJobs);
    connect(m_spinnerTimer, &QTimer::timeout, this, &SidebarModel::tickSpinners);
    // The snapshot is the baseline for jobsChanged(). Without it the first call would report each
    // existing job as new.
    m_lastJobs = store->jobs();
    rebuild();
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    // The range check above comes first because QList::at() requires a valid position.
    const SidebarEntry &entry = m_entries.at(index.row());
    // The thread id alone is not enough: the activity view mixes devices, so the device has to
    // match too. With no device chosen the optional is empty and equals no entry's device.
    if (role == OpenRole)
        return entry.kind == SidebarEntry::Kind::Thread && m_store->deviceID() == entry.device &&
               m_store->threadID() == entry.row.id;
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        if (entry.kind == SidebarEntry::Kind::Thread)
            return role == Qt::AccessibleTextRole ? QStringLiteral("打开会话 ") + entry.row.title
                                                  : entry.row.title;
        // The spoken text names what pressing the header will do, so an expanded header reads as
        // "collapse". Other headers are read by their plain name.
        if (entry.kind == SidebarEntry::Kind::RecentHeader && role == Qt::AccessibleTextRole)
            return entry.expanded ? QStringLiteral("收起最近会话") : QStringLiteral("展开最近会话");
        return entry.text;
    }
    return {};
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return Qt::NoItemFlags;
    using Kind = SidebarEntry::Kind;
    const SidebarEntry &entry = m_entries.at(index.row());
    switch (entry.kind) {
    case Kind::Thread:
    case Kind::SectionHeader:
    case Kind::ProjectHeader:
    case Kind::RecentHeader:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    case Kind::LoadMore:
        // While the store is loading the row stays in the list but is disabled, so the keyboard
        // cannot stop on it or trigger it.
        return entry.enabled ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    default:
        return Qt::NoItemFlags;
    }
}

void SidebarModel::setSearch(const QString &search)
{
    // An unchanged text returns early, which lets the view pass on the same search twice without
    // deriving the list again.
    if (search == m_search)
        return;
    m_search = search;
    rebuild();
}

void SidebarModel::setRecentExpanded(bool expanded)
{
    if (expanded == m_recentExpanded)
        return;
    m_recentExpanded = expanded;
    rebuild();
}

void SidebarModel::toggleSection(const QString &name)
{
    // remove() returns false when the name was absent, so one call both tests and toggles. The set
    // holds the open sections, which is why an unknown name counts as collapsed. Names are not
    // dropped when their section disappears, so a returning section keeps its state.
    if (!m_openSections.remove(name))
        m_openSections.insert(name);
    rebuild();
}

void SidebarModel::toggleProject(const QString &name)
{
    // The set holds the closed projects, the reverse of m_openSections, so a project seen for the
    // first time is expanded.
    if (!m_closedProjects.remove(name))
        m_closedProjects.insert(name);
    rebuild();
}

void SidebarModel::appendThread(QList<SidebarEntry> &entries, const Conversation &row, const QString &device,
                                const QString &subtitle, int indent) const
{
    SidebarEntry entry;
    entry.kind = SidebarEntry::Kind::Thread;
    entry.row = row;
    entry.device = device;
    entry.subtitle = subtitle;
    entry.indent = indent;
    entries.append(std::move(entry));
}

// Builds the list in one of three layouts: activity groups, a flat list of search hits, or the
// grouped view with pinned threads and sections first. Activity is tested before the search, so a
// search made there filters the groups instead of flattening them. The status rows at the end are
// shared by the three layouts. It changes no member, which lets rebuild() compare the result with
// the old entries.
QList<SidebarEntry> SidebarModel::derive() const
{
    using Kind = SidebarEntry::Kind;
    QList<SidebarEntry> entries;
    const auto add = [&entries](Kind kind, const QString &text = QString(), bool expanded = false) {
        SidebarEntry entry;
        entry.kind = kind;
        entry.text = text;
        entry.expanded = expanded;
        entries.append(std::move(entry));
    };
    const QString device = m_store->deviceID().value_or(QString());
    // This list covers the store's current threads and provider. The activity layout takes its
    // rows from activityRows() instead.
    const QList<Conversation> filtered =
        threadlists::filtered(m_store->threads(), m_store->provider(), m_search);

    if (m_store->activity()) {
        for (const threadlists::ActivityGroup &group :
             threadlists::activityGroups(m_store->activityRows(), m_search)) {
            add(Kind::Caption, group.caption);
            for (const ActivityRow &row : group.rows)
                appendThread(entries, row.thread, row.device.id, threadlists::activitySubtitle(row));
        }
    } else if (!m_search.isEmpty()) {
        for (const Conversation &row : filtered)
            appendThread(entries, row, device);
    } else {
        const QList<Conversation> pinned = threadlists::pinned(filtered);
        if (!pinned.isEmpty()) {
            add(Kind::Caption, QStringLiteral("置顶"));
            for (const Conversation &row : pinned)
                appendThread(entries, row, device);
        }
        for (const QString &name : threadlists::sectionNames(filtered)) {
            const bool open = m_openSections.contains(name);
            add(Kind::SectionHeader, name, open);
            if (open)
                for (const Conversation &row : threadlists::sectionRows(filtered, name))
                    appendThread(entries, row, device);
        }
        if (m_store->provider() == Agent::Codex) {
            add(Kind::Caption, QStringLiteral("项目"));
            for (const QString &name : threadlists::groups(filtered, m_store->projects())) {
                // Threads without a project get no header here; the group name that stands for
                // them is skipped.
                if (name == threadlists::otherThreads)
                    continue;
                const bool open = !m_closedProjects.contains(name);
                add(Kind::ProjectHeader, name, open);
                if (!open)
                    continue;
                const QList<Conversation> rows = threadlists::projectRows(filtered, name);
                if (rows.isEmpty())
                    add(Kind::GroupEmpty, QStringLiteral("暂无聊天"));
                for (const Conversation &row : rows)
                    appendThread(entries, row, device, QString(), 22);
            }
            if (!filtered.isEmpty()) {
                add(Kind::RecentHeader, QStringLiteral("最近"), m_recentExpanded);
                if (m_recentExpanded)
                    for (const Conversation &row : threadlists::recent(filtered))
                        appendThread(entries, row, device);
            }
        } else {
            add(Kind::Caption, QStringLiteral("Claude 会话"));
            for (const Conversation &row : threadlists::looseRows(filtered))
                appendThread(entries, row, device);
        }
    }

    // Loading wins over the empty text, so a list still being read is not called empty. The
    // activity view gets no empty row.
    if (m_store->loading())
        add(Kind::Loading, QStringLiteral("正在读取会话…"));
    else if (filtered.isEmpty() && !m_store->activity())
        add(Kind::Empty,
            m_store->deviceID() ? QStringLiteral("暂无会话") : QStringLiteral("选择电脑以查看会话"));
    bool more = m_store->hasMore();
    // In the activity view one catalog with older threads is enough to offer the row: values
    // false, true, false give true.
    if (m_store->activity())
        for (const bool value : m_store->catalogMore())
            more = more || value;
    if (more) {
        add(Kind::LoadMore, QStringLiteral("加载更早的会话"));
        entries.last().enabled = !m_store->loading();
    }
    return entries;
}

void SidebarModel::rebuild()
{
    QList<SidebarEntry> next = derive();
    bool sameShape = next.size() == m_entries.size();
    for (qsizetype i = 0; sameShape && i < next.size(); ++i)
        sameShape = next.at(i).sameShape(m_entries.at(i));
    // Row numbers have moved or a row has changed its place, so views must forget what they know.
    // reindex() runs inside the reset, so that views reading the model at its end find lookups
    // that match the new entries.
    if (!sameShape) {
        beginResetModel();
        m_entries = std::move(next);
        reindex();
        endResetModel();
        return;
    }
    // The shapes match from here on, so row i is the same item in both lists. The differences must
    // be collected before m_entries is overwritten.
    QList<int> changed;
    for (qsizetype i = 0; i < next.size(); ++i) {
        const SidebarEntry &now = next.at(i);
        const SidebarEntry &before = m_entries.at(i);
        if (!(now.row == before.row) || now.subtitle != before.subtitle || now.enabled != before.enabled)
            changed.append(int(i));
    }
    // reindex() clears m_jobRows, so the old numbers are copied first. If they were 2 and 5 and
    // are now just 2, row 5 has lost its line and the heights must be laid out again.
    const QList<int> jobLines = m_jobRows;
    m_entries = std::move(next);
    reindex();
    dataChangedRows(changed);
    if (jobLines != m_jobRows)
        Q_EMIT heightsChanged();
}

bool SidebarModel::hasJobLine(const SidebarEntry &entry) const
{
    return entry.kind == SidebarEntry::Kind::Thread &&
           joblabel::record(m_store->jobs(), entry.row, entry.device).has_value();
}

// Rebuilds the row lookups from m_entries and runs each timer just while it has rows. A row may be
// in both lists, when its thread is active and has a job line. A key can map to several rows, as a
// thread may be listed under more than one heading.
void SidebarModel::reindex()
{
    m_rowsByKey.clear();
    m_jobRows.clear();
    m_activeRows.clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const SidebarEntry &entry = m_entries.at(i);
        if (entry.kind == SidebarEntry::Kind::Loading)
            m_activeRows.append(int(i)); // its spinner turns too
        if (entry.kind != SidebarEntry::Kind::Thread)
            continue;
        m_rowsByKey.insert(entry.key(), int(i));
        if (hasJobLine(entry))
            m_jobRows.append(int(i));
        if (entry.row.status == ThreadStatus::Active)
            m_activeRows.append(int(i));
    }
    // A running timer is left alone, since start() would begin its interval anew and frequent
    // rebuilds could keep postponing the tick.
    if (m_jobRows.isEmpty())
        m_jobTimer->stop();
    else if (!m_jobTimer->isActive())
        m_jobTimer->start();
    if (m_activeRows.isEmpty())
        m_spinnerTimer->stop();
    else if (!m_spinnerTimer->isActive())
        m_spinnerTimer->start();
}

void SidebarModel::jobsChanged()
{
    const QHash<QString, QJsonObject> &jobs = m_store->jobs();
    QSet<QString> keys;
    // value() gives an empty object for a missing key, so the contains() test is what catches a
    // new record that is itself empty.
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it)
        if (m_lastJobs.value(it.key()) != it.value() || !m_lastJobs.contains(it.key()))
            keys.insert(it.key());
    // Removed jobs count as changes too, because their rows have to lose the job line.
    for (auto it = m_lastJobs.cbegin(); it != m_lastJobs.cend(); ++it)
        if (!jobs.contains(it.key()))
            keys.insert(it.key());
    m_lastJobs = jobs;
    if (keys.isEmpty())
        return;
    QList<int> rows;
    bool heights = false;
    for (const QString &key : std::as_const(keys)) {
        for (auto it = m_rowsByKey.constFind(key); it != m_rowsByKey.cend() && it.key() == key; ++it) {
            rows.append(it.value());
            // m_jobRows still describes the list before this change, so a difference from
            // hasJobLine() means the row gains or loses a line.
            heights = heights || (m_jobRows.contains(it.value()) != hasJobLine(m_entries.at(it.value())));
        }
    }
    // The entries themselves are untouched, so the numbers in rows remain valid after reindex().
    // The lookups are refreshed before the signal, as its receivers may read the model.
    if (heights) {
        reindex();
        Q_EMIT heightsChanged();
    }
    Q_EMIT repaintRequested(rows);
}

void SidebarModel::dataChangedRows(const QList<int> &rows)
{
    // One signal for each row keeps the unchanged rows between them out of the reported range.
    for (const int row : rows) {
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at);
    }
}

void SidebarModel::repaintAll()
{
    // With no entries the last index would be row -1, which is invalid.
    if (!m_entries.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1));
}

void SidebarModel::tickJobs()
{
    Q_EMIT repaintRequested(m_jobRows);
}

void SidebarModel::tickSpinners()
{
    Q_EMIT repaintRequested(m_activeRows);
}
