#pragma once

#include <cstddef>

namespace tivomer {

// Memory for a large buffer that is written whole soon after (a window-sized image). On Linux it
// lies on 2 MiB pages where the system offers them: a fresh 4 MB image otherwise takes a thousand
// page faults on its first write, which on a virtual machine cost as much as drawing it.
// Zero-filled. Null when no memory could be had; free with releaseLargePages(cookie).
struct LargePages
{
    unsigned char* data = nullptr;
    void* cookie = nullptr;
};

LargePages allocateLargePages(std::size_t bytes);

// Asks ahead for one such buffer of at least this many bytes, faulted in on a thread of its own:
// the next allocation it can hold takes it, so that the first write into it costs the drawing
// thread no page faults. Nothing if one is still waiting to be taken.
void reserveLargePages(std::size_t bytes);
void releaseLargePages(void* cookie);

} // namespace tivomer
