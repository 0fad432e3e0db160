#include "platform/memory.h"

void advise_large_buffer(void*, std::size_t) {} // the heap decides
