#pragma once
// Bytes the allocator has handed out and not taken back, for checks of what live objects
// hold. Unlike the resident size it does not count freed pages the allocator keeps. Under
// AddressSanitizer it reads the sanitizer's own count, which leaves out its bookkeeping.

#include <QtGlobal>

namespace liveHeap {

qint64 bytes();

} // namespace liveHeap
