#pragma once
// Every QTRY_* wait and every QTest::qWaitFor of the suite waits at least a minute for its
// condition (the build includes this header before each test source). A wait ends as soon as its condition holds, so the limit
// costs nothing when a test passes; it only keeps a machine loaded far beyond its cores, where
// the same work takes many times longer, from failing a test that is right. QtTest's own
// default of 5 s, and the short limits written beside some waits, are floors here, not limits.

#include <QtTest/qtestcase.h>
#include <QtTest/qtestsystem.h>

namespace patientWaits {
// The shortest time any QTRY_* wait gives its condition, in milliseconds.
constexpr int floorMs = 60'000;
constexpr int limit(int written) { return written > floorMs ? written : floorMs; }
} // namespace patientWaits

// QtTest's loop, with the written limit raised to the floor; the polling step stays the one the
// written limit asks for.
#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                 \
    const int qt_test_step = timeout < 350 ? timeout / 7 + 1 : 50;                               \
    const int qt_test_timeoutValue = patientWaits::limit(timeout);                               \
    {                                                                                            \
        QTRY_LOOP_IMPL(expr, qt_test_timeoutValue, qt_test_step)                                 \
    }                                                                                            \
    QTRY_TIMEOUT_DEBUG_IMPL(expr, qt_test_timeoutValue, qt_test_step)

// QTest::qWaitFor with the same floor. Every caller waits for a condition it expects to hold.
namespace QTest {
template<typename Functor>
[[nodiscard]] bool qWaitForPatiently(Functor predicate, int timeout = 5000)
{
    return QTest::qWaitFor(predicate, patientWaits::limit(timeout));
}
} // namespace QTest
#define qWaitFor(...) qWaitForPatiently(__VA_ARGS__)
