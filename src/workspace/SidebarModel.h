#pragma once
// The sidebar's scroll area as one flat list model: captions, section and project headers,
// thread rows, the recent header and the loading, empty and load-earlier rows. The entries
// are derived from the store and the sidebar's own state on each rebuild; a rebuild that keeps
// the shape of the list only repaints the rows whose thread changed, and a job or progress
// packet repaints only the rows of that thread. Rows with a running job are repainted once a
// second for their elapsed time, rows of running threads a few times a second for the spinner.

#include "model/Conversation.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

class QTimer;
class Store;

struct SidebarEntry
{
    enum class Kind {
        Caption,
        SectionHeader,
        ProjectHeader,
        GroupEmpty,
        Thread,
        RecentHeader,
        Loading,
        Empty,
        LoadMore
    };
    Kind kind = Kind::Caption;
    QString text;          // caption, header name, empty-state text
    bool expanded = false; // headers
    Conversation row;      // Thread
    QString device;        // Thread: the computer the thread belongs to
    QString subtitle;      // Thread: an extra line (activity view), "" for none
    int indent = 0;        // Thread: extra leading inset in pixels
    bool enabled = true;   // LoadMore

    QString key() const { return device + QLatin1Char('|') + row.id; }
    // Two entries with the same shape occupy the same place in the list.
    bool sameShape(const SidebarEntry &other) const;
};

class SidebarModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit SidebarModel(Store *store, QObject *parent = nullptr);

    // True for the row of the thread that is open.
    static constexpr int OpenRole = Qt::UserRole + 1;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // Captions, empty and loading rows take no keyboard stop: Up and Down pass over them.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    const SidebarEntry &entry(int row) const { return m_entries.at(row); }
    Store *store() const { return m_store; }

    // The sidebar's view state that shapes the list.
    void setSearch(const QString &search);
    QString search() const { return m_search; }
    void setRecentExpanded(bool expanded);
    bool recentExpanded() const { return m_recentExpanded; }
    void toggleSection(const QString &name); // sections start collapsed
    void toggleProject(const QString &name); // project groups start expanded

    // Derives the entries afresh; cheap when nothing changed.
    void rebuild();
    // Repaints the rows of threads whose job record changed since the last call.
    void jobsChanged();
    // Repaints every row (selection moved, text size changed).
    void repaintAll();
    // Rows currently showing a job line or a spinner (for tests and the benchmark).
    int tickingRows() const { return int(m_jobRows.size() + m_activeRows.size()); }

Q_SIGNALS:
    // The height of some rows changed without the list's shape changing.
    void heightsChanged();
    // These rows look different (job line, spinner) while their data stayed the same: a view
    // repaints them without laying anything out again.
    void repaintRequested(const QList<int> &rows);

private:
    QList<SidebarEntry> derive() const;
    void appendThread(QList<SidebarEntry> &entries, const Conversation &row, const QString &device,
                      const QString &subtitle = QString(), int indent = 0) const;
    void reindex();
    void dataChangedRows(const QList<int> &rows);
    void tickJobs();
    void tickSpinners();
    bool hasJobLine(const SidebarEntry &entry) const;

    Store *m_store;
    QList<SidebarEntry> m_entries;
    QMultiHash<QString, int> m_rowsByKey;
    QList<int> m_jobRows;
    QList<int> m_activeRows;
    QHash<QString, QJsonObject> m_lastJobs;
    QString m_search;
    bool m_recentExpanded = true;
    QSet<QString> m_openSections;
    QSet<QString> m_closedProjects;
    QTimer *m_jobTimer;
    QTimer *m_spinnerTimer;
};
