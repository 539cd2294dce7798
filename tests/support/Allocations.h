#pragma once
// Watches what the allocator hands out, for tests of what a decode allocates and whether it
// defines every pixel it hands back. While a Watch lives, every block malloc hands out, on any
// thread, is measured (the largest is kept), and with a fill byte given, every block of at least
// `minimumBytes` and at most 64 KiB comes filled with that byte instead of whatever it held.
// (Larger blocks are left alone: the sanitizer hands those out as fresh pages and does not clear
// them again for calloc.) Works through AddressSanitizer's allocation hooks; in a build without
// it, available() is false and a Watch measures and fills nothing.

#include <QtGlobal>

#include <cstddef>
#include <optional>

namespace allocations {

bool available();

class Watch
{
public:
    explicit Watch(std::optional<uchar> fill = std::nullopt, std::size_t minimumBytes = 256);
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    // The largest block handed out since the watch began, in bytes.
    std::size_t largest() const;
};

} // namespace allocations
