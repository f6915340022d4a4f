#pragma once

#include <cstddef>
#include <thread>

namespace tivomer {

// Faults in the whole pages of [start, start + length) for writing without writing a byte, as one
// call instead of a fault every 4 KB; false where the system cannot (before Linux 5.14), and the
// caller touches the pages itself.
bool faultInForWriting(void* start, std::size_t length);

// The main heap that the start grows into, its pages faulted in on a thread while the toolkit and
// the screens are made: on a virtual machine each first write into a fresh page takes a page fault
// that costs microseconds, and the start takes a thousand of them on its own thread. Till
// release() the heap keeps what it grew by and takes the start's larger buffers too (font
// tables, images), which would otherwise be fresh mappings; release() puts the allocator's
// settings back and gives the unused rest to the system. Make it early in main, after the libraries
// are loaded: their mapping would wait on the faulting in. Nothing on a system without these
// allocator settings.
class HeapAhead
{
public:
    explicit HeapAhead(std::size_t bytes);
    ~HeapAhead();
    HeapAhead(const HeapAhead&) = delete;
    HeapAhead& operator=(const HeapAhead&) = delete;

    void release();

private:
    std::jthread _faulting;
    bool _held = false;
};

} // namespace tivomer
