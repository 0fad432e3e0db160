#include "platform/memory.h"

#include <cstdint>
#include <sys/mman.h>

void advise_large_buffer(void* data, std::size_t size) {
    constexpr std::uintptr_t large_page = 2 << 20;
    if (size < large_page)
        return;
    // Only whole large pages inside the buffer can be backed by one.
    const auto start =
        (reinterpret_cast<std::uintptr_t>(data) + large_page - 1) & ~(large_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(large_page - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
