/*
 * Works through a queue of threads to subscribe to, with a cap on the commands under way. Rows
 * that pass the candidate test are queued, and pump starts them from the front; each run pumps
 * again when it ends, so the queue drains without a timer. Entries are tested again when taken,
 * since the selection, device access or thread list may have changed while they waited.
 */
#include "store/ConversationPreloads.h"

#include "model/Json.h"
#include "relay/Relay.h"
#include "store/SnapshotCache.h"
#include "store/StoreKeys.h"

#include <QPointer>
#include <algorithm>

namespace {
constexpr int maximumRunning = 2;
constexpr int threadsPerAgent = 3;
} // namespace

ConversationPreloads::ConversationPreloads(const ConversationInputs &inputs, const SnapshotCache &cache,
                                           Relay *relay)
    : m_inputs(inputs), m_cache(cache), m_relay(relay)
{
}

QList<Conversation> ConversationPreloads::candidates(const QString &device,
                                                     const QList<Conversation> &rows) const
{
    if (!m_inputs.connected || !m_inputs.access.unlocked(device) || !m_inputs.online(device))
        return {};
    QList<Conversation> found;
    if (m_inputs.activity) {
        for (const Conversation &row : rows) {
            const Snapshot *cached = m_cache.peek(StoreKeys::conversationKey(device, row.id));
            const bool cachedActive =
                cached && cached->status() == ThreadStatus::Active;
            if (row.status == ThreadStatus::Active || cachedActive)
                found.append(row);
        }
        return found;
    }
    const Selection &selection = m_inputs.selection;
    if (selection.device != device)
        return {};
    // Rows keep their given order: with agents A, B, A, A, A and A selected, the rows at 0, 2 and
    // 3 are taken.
    for (const Conversation &row : rows) {
        if (row.agent() != selection.agent)
            continue;
        found.append(row);
        if (found.size() == threadsPerAgent)
            break;
    }
    return found;
}

bool ConversationPreloads::wants(const QString &device, const QString &thread) const
{
    // Judged on the catalogue's present rows, not those once queued, so a thread since pushed out
    // of the first three is dropped.
    const QList<Conversation> found = candidates(device, m_inputs.catalogue.rowsOf(device));
    return std::any_of(found.cbegin(), found.cend(),
                       [&](const Conversation &row) { return row.id == thread; });
}

void ConversationPreloads::enqueue(const QString &device, const QList<Conversation> &rows)
{
    for (const Conversation &row : candidates(device, rows)) {
        const QString key = StoreKeys::conversationKey(device, row.id);
        const bool queued = std::any_of(m_queue.cbegin(), m_queue.cend(), [&](const Entry &entry) {
            return entry.device == device && entry.thread == row.id;
        });
        if (m_cache.contains(key) || m_pending.contains(key) || queued)
            continue;
        m_queue.append(Entry{device, row.id, m_generation});
    }
    pump();
}

void ConversationPreloads::clear()
{
    // Commands under way are not cancelled: they hold their slot and their pending key until they
    // end.
    m_generation = QUuid::createUuid();
    m_queue.clear();
}

void ConversationPreloads::dropDevice(const QString &device)
{
    m_queue.removeIf([&](const Entry &entry) { return entry.device == device; });
}

bool ConversationPreloads::wanted(const Entry &entry) const
{
    return entry.generation == m_generation && wants(entry.device, entry.thread);
}

void ConversationPreloads::pump()
{
    if (m_running >= maximumRunning)
        return;
    while (!m_queue.isEmpty()) {
        const Entry entry = m_queue.takeFirst();
        const QString key = StoreKeys::conversationKey(entry.device, entry.thread);
        if (!wanted(entry) || m_cache.contains(key) || m_pending.contains(key))
            continue;
        // Counted and marked before the call, because run executes at once up to its first
        // suspension and may even finish there, lowering the count and pumping again from inside
        // this loop.
        m_running += 1;
        m_pending.insert(key);
        run(entry);
        if (m_running >= maximumRunning)
            return;
    }
}

// Takes the entry by value, since the coroutine can outlive the local one in pump.
QCoro::Task<> ConversationPreloads::run(Entry entry)
{
    const QPointer<ConversationPreloads> self(this);
    const QString key = StoreKeys::conversationKey(entry.device, entry.thread);
    if (wanted(entry)) {
        try {
            co_await m_relay->command(QStringLiteral("subscribe"),
                                      StoreKeys::subscribeFields(entry.device, entry.thread));
        } catch (...) {
            // a preload that fails waits for the next thread list
        }
    }
    // The object may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self)
        co_return;
    // Reached after success, failure and a skipped command alike; a path that missed it would lose
    // its slot for good, and two such losses would stop all preloading.
    m_running -= 1;
    m_pending.remove(key);
    pump();
}
