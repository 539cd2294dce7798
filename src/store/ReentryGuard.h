#pragma once
// Raises a re-entrancy flag for the lifetime of one scope and puts back the value it found on
// every way out (return, exception), so a nested guard never lowers an outer one's flag early.
// Not for a scope that spans a co_await: others would run with the flag raised meanwhile.

#include <utility>

class ReentryGuard
{
public:
    explicit ReentryGuard(bool &flag) : m_flag(flag), m_previous(std::exchange(flag, true)) {}
    ~ReentryGuard() { m_flag = m_previous; }
    ReentryGuard(const ReentryGuard &) = delete;
    ReentryGuard &operator=(const ReentryGuard &) = delete;

private:
    bool &m_flag;
    bool m_previous;
};
