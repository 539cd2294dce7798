#pragma once
// Every timer of the program goes through here so tests can run the real timers scaled down
// instead of waiting real seconds. The scale is process-wide and 1.0 outside tests.

#include <QtGlobal>
#include <chrono>

namespace durations {

// Sets the factor every duration is multiplied by (tests use for example 0.01).
void setScale(double factor);
// Speeds up the program's own timers by `timers` while the limits on a peer's silence keep the
// factor `limits`: a test of a loop (a rotation, an hourly check) that talks to the local test
// service passes `limits` 1.0, so a loaded machine never makes that service look stalled.
void setScale(double timers, double limits);
double scale();

// `value` multiplied by the current scale, at least 1 ms for any positive input.
std::chrono::milliseconds scaled(std::chrono::milliseconds value);
inline int scaledMs(std::chrono::milliseconds value) { return int(scaled(value).count()); }
// A limit on a peer's silence (a transfer's idle time-out) multiplied by the limits' factor.
std::chrono::milliseconds scaledLimit(std::chrono::milliseconds value);

// Milliseconds since 1970 on the wall clock. Deadlines that must hold across a machine's sleep
// are kept on it; tests move it forward to act out such a sleep.
qint64 wallClockMs();
void advanceWallClock(std::chrono::milliseconds by);

} // namespace durations
