// The start's heap: grown and faulted in ahead, then given back to the allocator's own settings.
#include "host/linux/heap_ahead.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__) && defined(__linux__)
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
#endif
