#pragma once
// The memory that the rewrite of one file works in, kept from file to file by each thread that
// rewrites files, so that a file costs no fresh pages.
#include "replace/scanner.h"

#include <cstddef>
#include <functional>
#include <memory>

// Pages: reads go to page-aligned places, since copies from the page cache into unaligned memory
// run several times slower on some processors.
constexpr std::size_t page_size = 4096;

struct PageFree {
    void operator()(char* bytes) const;
};

// Page-aligned memory, never cleared (what a read fills is what is used). Pages never touched
// take no memory of the machine's.
struct KeptBuffer {
    std::unique_ptr<char[], PageFree> bytes;
    std::size_t capacity = 0;
};

// Makes room for `bytes`, keeping the first `kept` bytes; false when memory is short.
bool make_room(KeptBuffer& buffer, std::size_t bytes, std::size_t kept);

// Gives the memory back when it holds more than `most` bytes.
void give_back_room(KeptBuffer& buffer, std::size_t most);

// The search window, and the staging buffer of a rewrite's writes.
constexpr std::size_t window_size = 1 << 20;

// One thread's buffers, with their rules:
// - `window`: a file is searched through it. Once the file is searched nothing of the search is
//   in it any more, and it is the staging buffer of the file's writes and of putting the file
//   back, so those need no memory of their own and can't fail for lack of it. It is in hand
//   (`window_size` bytes at least) from the file's first search on.
// - `content`: the content of a changing file, from where the search kept it to its end. It never
//   lies in the window.
// - `compare`: where the file is read while its new content is made once more, to be compared.
// - `may_keep`: asked for the bytes before `content` holds a file (none: always granted); it
//   waits while that much can't be held now, and says false when the run is stopping.
// - `narrow_scan`, `wide_scan`: the scan of the last file searched, whose filter and what it
//   learnt of it serve the next file (`scan_carry_on`): a file too short for a look at the filter
//   learns from the files before it.
struct FileBuffers {
    KeptBuffer window;
    KeptBuffer content;
    char compare[64 << 10];
    std::function<bool(std::size_t bytes)> may_keep;
    Scan<char> narrow_scan{};
    Scan<char16_t> wide_scan{};
};
