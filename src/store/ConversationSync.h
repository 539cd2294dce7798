#pragma once
// Keeps the open conversation and the threads around it in step: it owns the open snapshot,
// the snapshot cache with its recency and cost bookkeeping, the merge queue of each thread and
// the worker that merges, the preload queue and the load of older pages. It learns the
// selection and the devices' state from its host at the moment it decides, never from fields
// of its own, so a payload or reply of a selection that has moved on is dropped, not applied.
// GUI thread only; payloads of one thread are applied in arrival order, each merged into the
// result of the one before it.

#include "model/Conversation.h"
#include "model/Snapshot.h"
#include "store/SnapshotLRU.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ConversationWorker;
class Relay;

// What the sync needs to know of the selection when it decides.
struct ConversationSelection
{
    std::optional<QString> device;
    std::optional<QString> thread;
    Agent provider = Agent::Codex;
    QUuid token; // renewed by every change of selection
    bool connected = false;
    bool activity = false; // the activity view, which preloads active threads of every device
};

class ConversationSync : public QObject
{
    Q_OBJECT

public:
    // The rest of the state the sync asks about; the store answers.
    class Host
    {
    public:
        virtual ConversationSelection conversationSelection() const = 0;
        // Unlocked here (grant, draft key and relay gate all present).
        virtual bool deviceUnlocked(const QString &device) const = 0;
        virtual bool deviceListed(const QString &device) const = 0;
        virtual bool deviceOnline(const QString &device) const = 0;
        // The selection may be written to (connected, unlocked, online, not view-only).
        virtual bool selectionWritable() const = 0;
        // The thread rows the catalogue holds for `device`.
        virtual QList<Conversation> catalogOf(const QString &device) const = 0;
        // A failure or an outcome to show the user.
        virtual void conversationNotice(const QString &notice) = 0;
        // A merged state of the open thread has just become the open snapshot.
        virtual void openStateArrived(const Snapshot &state) = 0;

    protected:
        ~Host() = default;
    };

    // Both must outlive this object.
    ConversationSync(Host &host, Relay *relay);
    ~ConversationSync() override;

    // ---- The open conversation ----------------------------------------------------------------
    const std::optional<Snapshot> &snapshot() const { return m_snapshot; }
    void setSnapshot(const std::optional<Snapshot> &snapshot);
    // "_sync" of the open snapshot while a thread is selected, else {}.
    QJsonObject sync() const;
    // Subscribes the selected thread (with the "open" fallback for a Codex thread the computer
    // has not loaded). Failures of a selection still open go to the host's notice; never throws.
    QCoro::Task<> subscribe();
    // A "state" or "stateDelta" pushed by the relay.
    void receive(const QJsonObject &payload);
    // A full state from a send's progress: replaces the open snapshot while `selection` is
    // still the selection's token and `thread` still open.
    void replaceOpen(const QString &device, const QString &thread, const QJsonObject &state,
                     const QUuid &selection);

    // ---- Older pages --------------------------------------------------------------------------
    bool pageLoading() const { return m_pageLoading; }
    // Asks for the page before the open thread's sync cursor.
    void loadOlder();
    // The selection moved on: a page still on its way is dropped.
    void endPageLoad();

    // ---- Snapshot cache -----------------------------------------------------------------------
    const QHash<QString, Snapshot> &cached() const { return m_cached; }
    std::optional<Snapshot> cachedSnapshot(const QString &key);
    void rememberSnapshot(const QString &key, const Snapshot &snapshot);
    // Each drops cached states and announces cachedChanged when any went.
    void forget(const QString &key);
    void forgetDevice(const QString &device);
    void forgetDevicesExcept(const QSet<QString> &devices);
    // Drops the whole cache and always announces it.
    void forgetAll();
    // Whether a cached state belongs to `device`.
    bool holdsDevice(const QString &device) const;

    // ---- Preloading ---------------------------------------------------------------------------
    // The rows of `device` whose conversations may be kept preloaded.
    QList<Conversation> preloadCandidates(const QString &device, const QList<Conversation> &rows) const;
    void enqueuePreloads(const QString &device, const QList<Conversation> &rows);
    // Every queued preload is dropped and the running ones no longer count as wanted.
    void clearPreloads();
    void dropPreloadsOf(const QString &device);

Q_SIGNALS:
    void snapshotChanged();
    void pageLoadingChanged();
    void cachedChanged();

private:
    struct Job
    {
        QString device;
        QString thread;
        QJsonObject payload;
        // A state from a send's progress: replaces the open snapshot while `selection` holds.
        bool replacing = false;
        QUuid selection;
    };
    struct Preload
    {
        QString device;
        QString thread;
        QUuid generation;
    };

    bool isOpen(const ConversationSelection &selection, const QString &device, const QString &thread) const;
    void queue(Job job);
    void startJob(const QString &key);
    void landJob(const QString &key, const QUuid &base, std::optional<Snapshot> next);
    bool jobWanted(const Job &job) const;
    void apply(const QString &key, const Job &job, const Snapshot &next);
    QCoro::Task<> resync(QString key, QString device, QString thread);
    QCoro::Task<> doLoadOlder();
    void setPageLoading(bool loading);
    bool preloadWanted(const Preload &entry) const;
    void pumpPreloads();
    QCoro::Task<> runPreload(Preload entry);

    Host &m_host;
    Relay *m_relay;

    std::optional<Snapshot> m_snapshot;

    bool m_pageLoading = false;
    std::optional<QUuid> m_pageOperation;

    QHash<QString, Snapshot> m_cached;
    SnapshotLRU m_lru{12, 24 * 1024 * 1024};

    QList<Preload> m_preloadQueue;
    int m_preloadRunning = 0;
    QSet<QString> m_preloadPending;
    QUuid m_preloadGeneration = QUuid::createUuid();

    // Payloads waiting per conversation key; the first of each is with the worker while its
    // key is in m_merging.
    QHash<QString, QList<Job>> m_jobs;
    QSet<QString> m_merging;
    QSet<QString> m_resyncing; // keys whose refused payload has asked for the state again
    // Declared last so it is destroyed first: it waits for its work, which may post back here.
    std::unique_ptr<ConversationWorker> m_worker;
};
