#pragma once
// Memory services of the text core: the byte search, and the handling of large buffers.
#include <cstddef>
#include <string_view>

// Index of the first occurrence of `find` in `text`, or std::string_view::npos; an empty `find`
// is found at 0.
std::size_t search_bytes(std::string_view text, std::string_view find);

// Tells the platform that the buffer, not yet touched, will be filled whole: large pages save most
// of the page faults of a buffer the size of a large file.
void advise_large_buffer(void* data, std::size_t size);
