/*
 * Runs queued jobs on one background thread and carries each result back to the owner's thread.
 * submit() queues or replaces a job, run() takes the front one and executes it without the lock,
 * and post() collects the completions that deliver() hands to the callback. One mutex guards the
 * queue, the job in hand and the completions. flush() bypasses the event loop by delivering
 * directly once nothing is queued or running.
 */
#include "access/DraftWriter.h"

#include "model/RelayError.h"

#include <pthread.h>

DraftWriter::DraftWriter(Report report) : m_report(std::move(report)) {}

DraftWriter::~DraftWriter()
{
    // Must come first: a held writer waits for m_hold to clear and ignores m_stop, so join() would
    // otherwise hang.
    flush();
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

quint64 DraftWriter::submit(const QString &account, const QString &draftKey, Work work)
{
    const std::lock_guard lock(m_mutex);
    const quint64 ticket = m_nextTicket++;
    // The newer job keeps the old one's place: with tickets 1 (A) and 2 (B) waiting, a new job for
    // A becomes 3 and still runs before 2.
    for (Job &waiting : m_queue) {
        if (waiting.account == account && waiting.draftKey == draftKey) {
            post(Completion{waiting.ticket, account, draftKey, Outcome::Superseded, {}});
            waiting.ticket = ticket;
            waiting.work = std::move(work);
            return ticket;
        }
    }
    m_queue.push_back(Job{ticket, account, draftKey, std::move(work)});
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
        ::pthread_setname_np(m_thread.native_handle(), "draft writer");
    }
    m_wake.notify_all();
    return ticket;
}

void DraftWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        m_running = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_hold) {
            m_waiting = true;
            m_finished.notify_all();
            m_wake.wait(lock, [this] { return !m_hold; });
            m_waiting = false;
        }
        Work work = std::move(m_running->work);
        Completion completion{m_running->ticket, m_running->account, m_running->draftKey, Outcome::Done, {}};
        // Unlocked so submit() need not wait for the job; m_running stays set, which keeps flush()
        // waiting.
        lock.unlock();
        try {
            work();
        } catch (...) {
            completion.outcome = Outcome::Failed;
            completion.error = describe(std::current_exception());
        }
        work = nullptr; // its copies of keys and text are wiped now, not at the next job
        lock.lock();
        // Clearing and posting under one lock means a woken flush() finds this completion in
        // m_reports.
        m_running.reset();
        post(std::move(completion));
        m_finished.notify_all();
    }
}

void DraftWriter::post(Completion completion)
{
    m_reports.push_back(std::move(completion));
    // One queued delivery collects everything posted before it runs.
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(
        &m_context, [this] { deliver(); }, Qt::QueuedConnection);
}

void DraftWriter::deliver()
{
    std::vector<Completion> reports;
    {
        const std::lock_guard lock(m_mutex);
        // Swapped out so that callbacks run unlocked and may call submit() without deadlocking.
        reports.swap(m_reports);
        m_deliveryPosted = false;
    }
    for (const Completion &completion : reports) {
        if (m_report)
            m_report(completion);
    }
}

void DraftWriter::flush()
{
    {
        std::unique_lock lock(m_mutex);
        m_hold = false;
        m_wake.notify_all();
        m_finished.wait(lock, [this] { return m_queue.empty() && !m_running; });
    }
    deliver();
}

void DraftWriter::hold()
{
    const std::lock_guard lock(m_mutex);
    m_hold = true;
}

void DraftWriter::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_hold = false;
    }
    m_wake.notify_all();
}

bool DraftWriter::waitingWithJob() const
{
    const std::lock_guard lock(m_mutex);
    return m_waiting;
}
