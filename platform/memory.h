#pragma once
// Memory services of the text core: the handling of large buffers.
#include <cstddef>

// Tells the platform that the buffer, not yet touched, will be filled whole: large pages save most
// of the page faults of a buffer the size of a large file.
void advise_large_buffer(void* data, std::size_t size);
