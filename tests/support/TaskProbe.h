#pragma once
// Runs a coroutine detached and records how it ended, so a test can start several commands,
// script the service, and then assert on each outcome with QTRY_*.

#include "model/RelayError.h"

#include <QCoroTask>
#include <QString>
#include <QTest>
#include <memory>
#include <optional>
#include <type_traits>

namespace probedetail {
inline int nextSequence()
{
    static int sequence = 0;
    return ++sequence;
}
} // namespace probedetail

template<typename T>
struct TaskProbe
{
    bool done = false;
    int finishedAt = 0;   // increases with every probe that finishes, across all probes
    std::optional<T> value;
    QString error;   // the user-facing text of whatever was thrown
    bool failed() const { return done && !value; }
};

template<>
struct TaskProbe<void>
{
    bool done = false;
    int finishedAt = 0;
    bool succeeded = false;
    QString error;
    bool failed() const { return done && !succeeded; }
};

namespace probedetail {

template<typename T>
QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<TaskProbe<T>> probe)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            probe->succeeded = true;
        } else {
            probe->value = co_await std::move(task);
        }
    } catch (...) {
        probe->error = describe(std::current_exception());
    }
    probe->finishedAt = nextSequence();
    probe->done = true;
}

} // namespace probedetail

template<typename T>
std::shared_ptr<TaskProbe<T>> probe(QCoro::Task<T> task)
{
    auto result = std::make_shared<TaskProbe<T>>();
    probedetail::run<T>(std::move(task), result);
    return result;
}

// Runs `task` to its end, processing events for at most `timeout` ms; false when it did not end.
template<typename T>
bool finishes(QCoro::Task<T> task, int timeout = 15000)
{
    auto outcome = probe(std::move(task));
    return QTest::qWaitFor([&] { return outcome->done; }, timeout);
}
