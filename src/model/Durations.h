#pragma once
// Every timer of the program goes through here so tests can run the real timers scaled down
// instead of waiting real seconds. The scale is process-wide and 1.0 outside tests.

#include <QtGlobal>
#include <chrono>

namespace durations {

// Sets the factor every duration is multiplied by (tests use for example 0.01).
void setScale(double factor);
double scale();

// `value` multiplied by the current scale, at least 1 ms for any positive input.
std::chrono::milliseconds scaled(std::chrono::milliseconds value);
inline int scaledMs(std::chrono::milliseconds value) { return int(scaled(value).count()); }

// Milliseconds since 1970 on the wall clock. Deadlines that must hold across a machine's sleep
// are kept on it; tests move it forward to act out such a sleep.
qint64 wallClockMs();
void advanceWallClock(std::chrono::milliseconds by);

} // namespace durations
