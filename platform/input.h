#pragma once
// A list of names read as a stream: a file, or standard input.
#include <cstddef>
#include <memory>
#include <string>

// Win32: a list is in the ANSI code page, or in UTF-8 or UTF-16 LE after its byte-order mark, and
// its lines may end with CR LF; POSIX: its names are bytes as they stand, ended by LF alone.
extern const bool name_lists_are_ansi;

struct ListInput;

// Opens the list `name` to be read ("-": standard input); null, with `reason` in the system's
// words, when it can't be opened or is a folder.
ListInput* list_input_open(const std::string& name, std::string& reason);

// Reads up to `count` bytes; `got` is 0 at the list's end. False, with `reason`, when a read fails.
bool list_input_read(ListInput& input, char* buffer, std::size_t count, std::size_t& got,
                     std::string& reason);

void list_input_close(ListInput* input);

struct ListInputCloser {
    void operator()(ListInput* input) const { list_input_close(input); }
};
using ListInputOwner = std::unique_ptr<ListInput, ListInputCloser>;
