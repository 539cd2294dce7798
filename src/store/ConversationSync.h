#pragma once
// Keeps the open conversation and the threads around it in step: it owns the open snapshot,
// subscribes the open thread, and merges every payload pushed for a thread (a "state" or
// "stateDelta", a page of older turns, a send's progress) on the conversation worker. Its
// pieces own the rest: the snapshot cache (SnapshotCache), preloading (ConversationPreloads)
// and the load of older pages (OlderPages). It reads the selection and the devices' state from
// its inputs at the moment it decides, never from fields of its own, so a payload or reply of
// a selection that has moved on is dropped, not applied; a merged state of the open thread is
// handed to the host as one result. GUI thread only; payloads of one thread are applied in
// arrival order, each merged into the result of the one before it.

#include "model/Snapshot.h"
#include "store/ConversationInputs.h"
#include "store/ConversationPreloads.h"
#include "store/OlderPages.h"
#include "store/SnapshotCache.h"
#include "store/StoreKeys.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ConversationWorker;
class Relay;

class ConversationSync : public QObject, public OlderPages::Source
{
    Q_OBJECT

public:
    // What the sync tells the store, and the one thing it asks of it.
    class Host
    {
    public:
        // The selection may be written to (connected, unlocked, online, not view-only).
        virtual bool selectionWritable() const = 0;
        // A failure or an outcome to show the user.
        virtual void conversationNotice(const QString &notice) = 0;
        // A merged state of the open thread has just become the open snapshot: the one result
        // of a payload of the open thread.
        virtual void openStateArrived(const Snapshot &state) = 0;

    protected:
        ~Host() = default;
    };

    // The fields of a "subscribe" of `thread` of `device`.
    static QJsonObject subscribeFields(const QString &device, const QString &thread)
    {
        return StoreKeys::subscribeFields(device, thread);
    }

    // The host, the relay and everything the inputs name must outlive this object.
    ConversationSync(Host &host, const ConversationInputs &inputs, Relay *relay);
    ~ConversationSync() override;

    const Selection &selection() const override { return m_inputs.selection; }
    SnapshotCache &cache() { return m_cache; }
    const SnapshotCache &cache() const { return m_cache; }
    ConversationPreloads &preloads() { return *m_preloads; }
    OlderPages &pages() { return *m_pages; }

    // ---- The open conversation ----------------------------------------------------------------
    const std::optional<Snapshot> &snapshot() const { return m_snapshot; }
    void setSnapshot(const std::optional<Snapshot> &snapshot);
    // "_sync" of the open snapshot while a thread is selected, else {}.
    QJsonObject sync() const override;
    // Subscribes the selected thread (with the "open" fallback for a Codex thread the computer
    // has not loaded). Failures of a selection still open go to the host's notice; never throws.
    QCoro::Task<> subscribe() override;
    // Subscribes `thread` of `device` whatever is open (a thread a send has just created).
    // Throws the relay's error.
    QCoro::Task<> follow(QString device, QString thread);

    // ---- Payloads -----------------------------------------------------------------------------
    // A "state" or "stateDelta" pushed by the relay, or a page of older turns.
    void receive(const QJsonObject &payload) override;
    // A full state from a send's progress: replaces the open snapshot while `sent` is still
    // the selection and `thread` still open.
    void replaceOpen(const QString &device, const QString &thread, const QJsonObject &state,
                     const Selection &sent);
    // Whether a payload of `thread` of `device` is waiting or being merged.
    bool merging(const QString &device, const QString &thread) const override;
    // Whether a payload of any thread is waiting or being merged.
    bool merging() const;

Q_SIGNALS:
    void snapshotChanged();

private:
    struct Job
    {
        QString device;
        QString thread;
        QJsonObject payload;
        // A state from a send's progress: replaces the open snapshot while the selection it
        // was sent from still stands.
        std::optional<Selection> sent;
    };

    void queue(Job job);
    void startJob(const QString &key);
    void landJob(const QString &key, const QUuid &base, std::optional<Snapshot> next);
    bool jobWanted(const Job &job) const;
    void apply(const QString &key, const Job &job, const Snapshot &next);
    QCoro::Task<> resync(QString key, QString device, QString thread);

    Host &m_host;
    const ConversationInputs m_inputs;
    Relay *m_relay;

    std::optional<Snapshot> m_snapshot;
    SnapshotCache m_cache;
    std::unique_ptr<ConversationPreloads> m_preloads;
    std::unique_ptr<OlderPages> m_pages;

    // Payloads waiting per conversation key; the first of each is with the worker while its
    // key is in m_merging.
    QHash<QString, QList<Job>> m_jobs;
    QSet<QString> m_merging;
    QSet<QString> m_resyncing; // keys whose refused payload has asked for the state again
    // Declared last so it is destroyed first: it waits for its work, which may post back here.
    std::unique_ptr<ConversationWorker> m_worker;
};
