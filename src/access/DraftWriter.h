#pragma once
// The one thread that seals and writes drafts, so that typing never waits for the disk.
// Jobs run one at a time in the order they were handed in. A job for a draft that already has
// one waiting takes the waiting one's place, which is then reported superseded: a burst of
// keys becomes one write of the latest state, and a later state or a removal is never undone
// by an earlier write. A job the thread has taken always runs to its end first.
// Every job is reported exactly once (done, failed with its error's text, or superseded) on the
// thread that made the writer, from its event loop or from flush(). Made, fed and flushed on
// one thread; the thread starts with the first job and is stopped by the destructor, which
// first runs every job handed in.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class DraftWriter
{
public:
    enum class Outcome { Done, Failed, Superseded };
    struct Completion
    {
        quint64 ticket = 0;
        QString account;
        QString draftKey;
        Outcome outcome = Outcome::Done;
        QString error; // the failure's text for the user
    };
    // Runs on the writer's thread; a failure is thrown. It holds its own copies of what it
    // needs and wipes its secrets when destroyed.
    using Work = std::function<void()>;
    using Report = std::function<void(const Completion &)>;

    explicit DraftWriter(Report report);
    ~DraftWriter();
    DraftWriter(const DraftWriter &) = delete;
    DraftWriter &operator=(const DraftWriter &) = delete;

    // Queues `work` for the draft (account, key) and returns its ticket.
    quint64 submit(const QString &account, const QString &draftKey, Work work);
    // Releases a hold, waits until every job handed in has run, then reports what is unreported.
    void flush();

    // Test seam: a held writer takes its next job and waits before running it until released
    // (by release() or flush()).
    void hold();
    void release();
    // Whether the held writer is waiting with a job in hand.
    bool waitingWithJob() const;

private:
    struct Job
    {
        quint64 ticket;
        QString account;
        QString draftKey;
        Work work;
    };

    void run();
    void post(Completion completion); // with m_mutex held
    void deliver();

    Report m_report;
    QObject m_context; // lives on the owner's thread: reports are delivered through its events
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // a job, a release or the stop for the writer
    std::condition_variable m_finished; // a job ended, or the writer waits on a hold
    std::deque<Job> m_queue;
    std::optional<Job> m_running;
    std::vector<Completion> m_reports;
    bool m_deliveryPosted = false;
    bool m_hold = false;
    bool m_waiting = false;
    bool m_stop = false;
    quint64 m_nextTicket = 1;
    std::thread m_thread;
};
