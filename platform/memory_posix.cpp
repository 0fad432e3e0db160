#include "platform/memory.h"

#include <cstdint>
#include <string.h>
#include <sys/mman.h>

std::size_t search_bytes(std::string_view text, std::string_view find) {
    if (find.empty())
        return 0;
    const void* hit = ::memmem(text.data(), text.size(), find.data(), find.size());
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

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
