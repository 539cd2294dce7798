/*
 * While a Watch lives, AddressSanitizer's malloc hook records the largest block size and may fill
 * fresh blocks, both driven by the atomics below. The Watch constructor writes the settings first
 * and raises g_watching last with release; the hook loads that flag with acquire, so a thread that
 * sees it raised also sees the settings. The atomics belong to the process, so Watches must not
 * overlap: a second would reset the first one's maximum, and whichever ends first stops the
 * measuring.
 */
#include "Allocations.h"

#include <atomic>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook registry; GCC ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void *));
#endif

namespace {

constexpr std::size_t largestFilled = 64 * 1024;

std::atomic<bool> g_watching{false};
// -1 means no filling, which leaves 0 free to be a real fill byte.
std::atomic<int> g_fill{-1};
std::atomic<std::size_t> g_minimum{0};
std::atomic<std::size_t> g_largest{0};

#if defined(__SANITIZE_ADDRESS__)
void allocated(const volatile void *block, std::size_t size)
{
    if (!g_watching.load(std::memory_order_acquire))
        return;
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has stored a larger
    // size.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    const int fill = g_fill.load(std::memory_order_relaxed);
    if (fill >= 0 && block && size >= g_minimum.load(std::memory_order_relaxed) && size <= largestFilled)
        std::memset(const_cast<void *>(block), fill, size);
}

void freed(const volatile void *) {}

bool installHooks()
{
    // The static registers the hooks once per process, however many Watches are made.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(allocated, freed) != 0;
    return installed;
}
#else
bool installHooks()
{
    return false;
}
#endif

} // namespace

namespace allocations {

bool available()
{
    return installHooks();
}

Watch::Watch(std::optional<uchar> fill, std::size_t minimumBytes)
{
    installHooks();
    g_largest.store(0, std::memory_order_relaxed);
    g_minimum.store(minimumBytes, std::memory_order_relaxed);
    g_fill.store(fill ? int(*fill) : -1, std::memory_order_relaxed);
    g_watching.store(true, std::memory_order_release);
}

Watch::~Watch()
{
    g_watching.store(false, std::memory_order_release);
    g_fill.store(-1, std::memory_order_relaxed);
}

std::size_t Watch::largest() const
{
    return g_largest.load(std::memory_order_relaxed);
}

} // namespace allocations
