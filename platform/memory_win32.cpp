#include "platform/memory.h"

std::size_t search_bytes(std::string_view text, std::string_view find) {
    return text.find(find);
}

void advise_large_buffer(void*, std::size_t) {} // the heap decides
