#include "common/large_pages.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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

#if defined(__linux__)
constexpr std::size_t kHuge = std::size_t(2) << 20;

// Whole large pages for this many bytes, with one more to align the start on one; the advice is
// given, the pages are not yet touched.
struct Fresh
{
    Mapping mapping;
    unsigned char* data = nullptr;
    std::size_t bytes = 0; // usable from data on
};

Fresh mapFresh(std::size_t bytes)
{
    const std::size_t pages = (bytes + kHuge - 1) / kHuge;
    if (pages > (SIZE_MAX / kHuge) - 1)
        return {};
    const std::size_t length = (pages + 1) * kHuge;
    void* start = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return {};
    const auto aligned = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~std::uintptr_t(kHuge - 1);
#if defined(MADV_HUGEPAGE)
    // Only advice: where the system has none to give, the buffer is on ordinary pages.
    ::madvise(reinterpret_cast<void*>(aligned), pages * kHuge, MADV_HUGEPAGE);
#endif
    return {{start, length}, reinterpret_cast<unsigned char*>(aligned), pages * kHuge};
}

// One buffer asked for ahead and faulted in on a thread, which shares it until it is done.
struct Ahead
{
    std::mutex mutex;
    std::condition_variable ready;
    bool faulted = false;
    bool dropped = false; // let go while its thread still faulted it in
    Fresh fresh;
};

void unmap(const Fresh& fresh)
{
    ::munmap(fresh.mapping.start, fresh.mapping.length);
}

// The one buffer asked for and not yet taken. Never destroyed: a thread may still be at work when
// the process ends.
struct Reserve
{
    std::mutex mutex;
    std::shared_ptr<Ahead> waiting;
};

Reserve& reserve()
{
    static auto* r = new Reserve;
    return *r;
}

// The reserve if it holds this many bytes, once its thread is done with it. One too small is let
// go: it was asked for this allocation, and would otherwise lie unused.
std::optional<Fresh> takeReserve(std::size_t bytes)
{
    std::shared_ptr<Ahead> ahead;
    {
        Reserve& r = reserve();
        const std::lock_guard lock(r.mutex);
        ahead = std::exchange(r.waiting, nullptr);
    }
    if (!ahead)
        return std::nullopt;
    std::unique_lock lock(ahead->mutex);
    if (ahead->fresh.bytes < bytes) {
        if (ahead->faulted)
            unmap(ahead->fresh);
        else
            ahead->dropped = true; // its thread unmaps it when done
        return std::nullopt;
    }
    // Its pages are being faulted in right now: the wait is shorter than doing it here.
    ahead->ready.wait(lock, [&ahead] { return ahead->faulted; });
    return ahead->fresh;
}
#endif

} // namespace

void reserveLargePages(std::size_t bytes)
{
#if defined(__linux__)
    if (bytes == 0)
        return;
    auto ahead = std::make_shared<Ahead>();
    {
        Reserve& r = reserve();
        const std::lock_guard lock(r.mutex);
        if (r.waiting)
            return;
        ahead->fresh = mapFresh(bytes);
        if (!ahead->fresh.data)
            return;
        r.waiting = ahead;
    }
    try {
        std::thread([ahead] {
            // A write, not a read: a read maps the shared zero page and leaves the fault for later.
            // The system zeroes each page as it hands it out.
            for (std::size_t at = 0; at < ahead->fresh.bytes; at += 4096)
                *reinterpret_cast<volatile unsigned char*>(ahead->fresh.data + at) = 0;
            const std::lock_guard lock(ahead->mutex);
            ahead->faulted = true;
            if (ahead->dropped)
                unmap(ahead->fresh);
            ahead->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the pages are faulted in where they are first written, as without a reserve.
        const std::lock_guard lock(ahead->mutex);
        ahead->faulted = true;
    }
#else
    (void)bytes;
#endif
}

LargePages allocateLargePages(std::size_t bytes)
{
    if (bytes == 0)
        return {};
#if defined(__linux__)
    std::optional<Fresh> fresh = takeReserve(bytes);
    if (!fresh)
        fresh = mapFresh(bytes);
    if (!fresh->data)
        return {};
    return {fresh->data, new Mapping(fresh->mapping)};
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
