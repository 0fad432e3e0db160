/*
 * Keeps page-aligned memory for reuse: make_room swaps in a larger block only after allocating it
 * and copying the kept bytes, so a false return leaves the old block untouched, and give_back_room
 * empties the buffer so that the next make_room allocates afresh.
 */
#include "replace/file_buffers.h"

#include "platform/memory.h"

#include <cstring>
#include <new>

void PageFree::operator()(char* bytes) const {
    ::operator delete[](bytes, std::align_val_t{page_size});
}

bool make_room(KeptBuffer& buffer, std::size_t bytes, std::size_t kept) {
    if (buffer.capacity >= bytes)
        return true;
    // Rounds up to whole pages: 5000 bytes become 8192.
    const std::size_t size = (bytes + page_size - 1) / page_size * page_size;
    std::unique_ptr<char[], PageFree> grown(
        static_cast<char*>(::operator new[](size, std::align_val_t{page_size}, std::nothrow)));
    if (!grown)
        return false;
    advise_large_buffer(grown.get(), size);
    if (kept > 0)
        std::memcpy(grown.get(), buffer.bytes.get(), kept);
    buffer.bytes = std::move(grown);
    buffer.capacity = size;
    return true;
}

void give_back_room(KeptBuffer& buffer, std::size_t most) {
    if (buffer.capacity <= most)
        return;
    buffer.bytes.reset();
    buffer.capacity = 0;
}
