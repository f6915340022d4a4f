#include "common/large_pages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tivomer {

namespace {

struct Mapping
{
    void* start = nullptr;
    std::size_t length = 0;
};

} // namespace

LargePages allocateLargePages(std::size_t bytes)
{
    if (bytes == 0)
        return {};
#if defined(__linux__)
    constexpr std::size_t huge = std::size_t(2) << 20;
    // Rounded up to whole large pages, with one more to align the start on one.
    const std::size_t pages = (bytes + huge - 1) / huge;
    if (pages > (SIZE_MAX / huge) - 1)
        return {};
    const std::size_t length = (pages + 1) * huge;
    void* start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return {};
    const auto aligned = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~std::uintptr_t(huge - 1);
#if defined(MADV_HUGEPAGE)
    // Only advice: where the system has none to give, the buffer is on ordinary pages.
    ::madvise(reinterpret_cast<void*>(aligned), pages * huge, MADV_HUGEPAGE);
#endif
    auto* mapping = new Mapping{start, length};
    return {reinterpret_cast<unsigned char*>(aligned), mapping};
#else
    void* data = std::calloc(1, bytes);
    return {static_cast<unsigned char*>(data), data};
#endif
}

void releaseLargePages(void* cookie)
{
    if (!cookie)
        return;
#if defined(__linux__)
    auto* mapping = static_cast<Mapping*>(cookie);
    ::munmap(mapping->start, mapping->length);
    delete mapping;
#else
    std::free(cookie);
#endif
}

} // namespace tivomer
