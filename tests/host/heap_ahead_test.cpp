// The start's heap: grown and faulted in ahead, then given back to the allocator's own settings.
#include "host/linux/heap_ahead.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__) && defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tivomer;

namespace {

std::uintptr_t top()
{
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

// Where the main heap begins, as the system maps it.
std::uintptr_t heapStart()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.endsWith("[heap]"))
            return line.left(line.indexOf('-')).toULongLong(nullptr, 16);
    return 0;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Whether a block lies in the main heap, below its top, rather than in a mapping of its own.
bool inHeap(const void* block)
{
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    return at >= heapStart() && at < top();
}

} // namespace

TEST(HeapAhead, GrowsTheHeapForTheStartAndGivesItBack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator has a heap of its own";
#endif
    constexpr std::size_t bytes = std::size_t(8) << 20;
    const std::uintptr_t start = top();
    HeapAhead heap(bytes);
    EXPECT_GE(top() - start, bytes) << "grown by what was asked";

    // The start's larger buffers come from the grown heap meanwhile, not from fresh mappings.
    void* volatile buffer = std::malloc(512 * 1024);
    EXPECT_TRUE(inHeap(buffer));
    std::free(buffer);

    heap.release();
    EXPECT_LT(top() - start, bytes) << "the unused rest went back to the system";
    heap.release(); // twice: nothing more
}
// Writes a byte into each page but the first and the last; the faults that took.
long faultsWritingThrough(unsigned char* bytes, std::size_t pages, std::size_t page)
{
    volatile unsigned char* written = bytes;
    const long before = minorFaults();
    for (std::size_t i = 1; i + 1 < pages; ++i)
        written[i * page + 9] = 0;
    return minorFaults() - before;
}

// The window's image is shared with the X server, the heap is private: both are faulted in whole
// without a byte of either changed, where some pages were written before and some never.
TEST(HeapAhead, FaultsPagesInWithoutChangingThem)
{
    constexpr std::size_t pages = 64;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    for (const int sharing : {MAP_PRIVATE, MAP_SHARED}) {
        SCOPED_TRACE(sharing == MAP_SHARED ? "shared" : "private");
        const auto map = [&] {
            void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, sharing | MAP_ANONYMOUS, -1, 0);
            EXPECT_NE(mapped, MAP_FAILED);
            return static_cast<unsigned char*>(mapped);
        };
        unsigned char* untouched = map();
        unsigned char* bytes = map();
        for (std::size_t i = 0; i < pages; i += 4)
            bytes[i * page + 7] = static_cast<unsigned char>(i + 1);

        // A range that starts and ends inside a page, as an image's rows do.
        const bool faulted = faultInForWriting(bytes + 100, pages * page - 200);
        if (faulted) {
            EXPECT_LE(faultsWritingThrough(bytes, pages, page), 2) << "the whole pages of the range are in";
            EXPECT_GT(faultsWritingThrough(untouched, pages, page), 8) << "pages not faulted in fault";
            for (std::size_t i = 0; i < pages; ++i)
                EXPECT_EQ(bytes[i * page + 7], i % 4 == 0 ? static_cast<unsigned char>(i + 1) : 0) << "page " << i;
        }
        munmap(untouched, pages * page);
        munmap(bytes, pages * page);
        if (!faulted)
            GTEST_SKIP() << "this system cannot fault pages in ahead";
    }
    EXPECT_FALSE(faultInForWriting(nullptr, 0));
}
#endif
