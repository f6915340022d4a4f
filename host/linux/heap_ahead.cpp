#include "host/linux/heap_ahead.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#endif

namespace tivomer {

namespace {

#if defined(__GLIBC__) && defined(__linux__)
// The allocator's defaults, which release() restores.
constexpr int kDefaultPad = 128 * 1024;
constexpr int kDefaultThreshold = 128 * 1024;
#endif
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
constexpr int MADV_POPULATE_WRITE = 23; // Linux 5.14
#endif

} // namespace

bool faultInForWriting(void* start, std::size_t length)
{
#if defined(__linux__)
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(page - 1);
    return to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
#else
    (void)start;
    (void)length;
    return false;
#endif
}

HeapAhead::HeapAhead(std::size_t bytes)
{
#if defined(__GLIBC__) && defined(__linux__)
    if (bytes == 0 || bytes > (std::size_t(1) << 30))
        return;
    const int size = int(bytes);
    const int largest = size / 8; // from the heap, not a mapping of its own
    if (!mallopt(M_TOP_PAD, size) || !mallopt(M_TRIM_THRESHOLD, 2 * size) || !mallopt(M_MMAP_THRESHOLD, largest))
        return;
    _held = true;
    // One allocation grows the heap by itself and the pad; freed, it stays at the top, unwritten.
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* volatile grown = std::malloc(std::size_t(largest) - 4096); // volatile: not elided with its free
    std::free(grown);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t start = (before + page - 1) & ~(page - 1);
    if (after <= start)
        return;
    // Faulting in changes no byte: the allocator may hand the memory out meanwhile.
    _faulting = std::jthread([start, length = after - start] {
        (void)faultInForWriting(reinterpret_cast<void*>(start), length);
    });
#else
    (void)bytes;
#endif
}

HeapAhead::~HeapAhead() = default;

void HeapAhead::release()
{
#if defined(__GLIBC__) && defined(__linux__)
    if (_faulting.joinable())
        _faulting.join();
    if (!_held)
        return;
    _held = false;
    mallopt(M_TOP_PAD, kDefaultPad);
    mallopt(M_MMAP_THRESHOLD, kDefaultThreshold);
    mallopt(M_TRIM_THRESHOLD, kDefaultThreshold);
    malloc_trim(std::size_t(kDefaultPad));
#endif
}

} // namespace tivomer
