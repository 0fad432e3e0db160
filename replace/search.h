#pragma once
// Searching one file for the find text through a window, the last units of each window carried in
// front of the next one: a file that does not hold the find text is never held whole.
#include "platform/files.h"
#include "replace/file_buffers.h"

#include <cstdint>
#include <string_view>

// The longest content read, and the longest new content written, in bytes.
constexpr std::uint64_t content_limit = 2147483647;

// What a search looks for besides the find text.
struct SearchRules {
    bool whole_words = false; // an occurrence counts only as a word of its own
    // The signs of a binary file: a zero unit (`FileSearch::zero`), and in a narrow search a
    // UTF-16 byte-order mark at the start (`binary_mark`). Where the file holds a zero, the search
    // goes on for the find text; at the first occurrence it looks at the rest of its window for a
    // zero, and leaves the rest of the file (`zeros_unseen`).
    bool binary = false;
};

// What a search found.
struct FileSearch {
    bool data = false;         // the file held at least one byte
    bool found = false;        // the find text occurs in the bytes read
    bool stopped = false;      // a signal asked the process to end before the search was through
    bool zero = false;         // with `SearchRules::binary`: a zero unit stands in the file
    bool binary_mark = false;  // with it, searching bytes: the file begins with FF FE
    bool zeros_unseen = false; // with it: the bytes from `unseen_from` on were not looked at
    std::uint64_t unseen_from = 0;
    std::uint64_t first = 0;       // the byte offset of the first occurrence
    std::uint64_t context = 0;     // the offset that `content` begins at: `first`, or a line start
    std::int64_t context_line = 1; // the number of that line, where lines are counted
    std::uint64_t bytes_read = 0;  // what the search read from the file
    bool utf16_mark = false;       // the file begins with a UTF-16 LE byte-order mark (FF FE)
    // With `keep_content` and `found`: the file's bytes from `context` to its end, as read, in the
    // buffers' `content` and valid until their next search; else empty, as the search keeps
    // nothing.
    std::string_view content;
};

// Searches the file from its first byte; `reported` is its length at the open (a short read there
// is its end). In wide mode its bytes are taken in pairs, low byte first, and an odd last byte is
// no unit. With `keep_content` the bytes from the first occurrence to the file's end are kept, and
// with `with_lines` those from the start of the three lines before it too, for a diff. False when
// a read fails, memory is short or is not granted, the kept content passes the limit, or a signal
// stopped the search.
// Looks at the file's units from the byte offset `from` (even, in wide mode) to its end for a zero
// unit; false when a read fails, memory is short or a signal asks the process to end.
bool search_zero(File& file, std::uint64_t reported, std::uint64_t from, bool wide,
                 FileBuffers& buffers, bool& zero);

bool search_file(File& file, std::uint64_t reported, std::string_view find, bool keep_content,
                 bool with_lines, const SearchRules& rules, FileBuffers& buffers,
                 FileSearch& search);
bool search_file(File& file, std::uint64_t reported, std::u16string_view find, bool keep_content,
                 bool with_lines, const SearchRules& rules, FileBuffers& buffers,
                 FileSearch& search);
