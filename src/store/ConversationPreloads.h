#pragma once
// Preloading: the conversations kept in the cache before they are opened, so that they open
// at once. The candidates are the selected agent's first three threads of the selected device,
// or in the activity view every active thread of any device (active in its row or in its
// cached state), of a device that is connected, unlocked and online. Preloads are asked for
// ("subscribe") two at a time in the order the lists arrived; one that is no longer a
// candidate when its turn comes, or whose queue was cleared since, is skipped, and a failed one
// waits for the next list. The states they bring arrive as pushed states. GUI thread only.

#include "model/Conversation.h"
#include "store/ConversationInputs.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

class Relay;
class SnapshotCache;

class ConversationPreloads : public QObject
{
    Q_OBJECT

public:
    // All three must outlive this object.
    ConversationPreloads(const ConversationInputs &inputs, const SnapshotCache &cache, Relay *relay);

    // The rows of `device` whose conversations may be kept preloaded.
    QList<Conversation> candidates(const QString &device, const QList<Conversation> &rows) const;
    // Whether `thread` of `device` is a candidate among the catalogue's rows now.
    bool wants(const QString &device, const QString &thread) const;
    // Queues the candidates among `rows` that are neither cached, queued nor running.
    void enqueue(const QString &device, const QList<Conversation> &rows);
    // Every queued preload is dropped and the running ones no longer count as wanted.
    void clear();
    void dropDevice(const QString &device);

private:
    struct Entry
    {
        QString device;
        QString thread;
        QUuid generation;
    };

    bool wanted(const Entry &entry) const;
    void pump();
    QCoro::Task<> run(Entry entry);

    const ConversationInputs &m_inputs;
    const SnapshotCache &m_cache;
    Relay *m_relay;
    QList<Entry> m_queue;
    int m_running = 0;
    QSet<QString> m_pending; // conversation keys being asked for
    QUuid m_generation = QUuid::createUuid();
};
