#pragma once
// Writing a file's new content over its old content in place, and putting the old content back
// where the new one can't be written whole: the file is then as it was, with whatever another
// process appended meanwhile, or it is said to be possibly damaged.
#include "platform/files.h"
#include "replace/file_buffers.h"
#include "replace/matching.h"
#include "replace/rewrite.h"

#include <cstdint>
#include <functional>
#include <string_view>

// The old content of a file from byte `base` on, as it was read: the bytes before it are the
// same in the new content and are never written.
struct OldTail {
    std::uint64_t base;
    std::string_view bytes;
    std::uint64_t end() const { return base + bytes.size(); }
};

// Takes the pieces of the new content in order, from the old tail's start on: writes them, or,
// `comparing`, compares them with what the file holds up to `compare_end`.
struct Writer {
    File& file;
    FileBuffers& buffers;  // the window stages the pieces; `compare` takes what is read
    std::uint64_t offset;  // where the next bytes go
    std::uint64_t reached; // the end of what the writes changed
    PieceBuffer staging;
    bool comparing = false;
    std::uint64_t compare_end = 0;
    bool differs = false;       // comparing: the file holds other bytes
    bool sole_use_lost = false; // another process wants the file, or has it: nothing more goes out
};

// Hands on one run of bytes; false when it could not be written (or, comparing, differs).
bool write_run(Writer& writer, std::string_view bytes);

// Makes the new content through the writer: the same pieces each time it is called.
using NewContent = std::function<bool(Writer& writer)>;

// Makes sure before any byte is written that the file system can take the writes over [from, to)
// of the file (`file_reserve`); false when it can't.
using ReserveRange = std::function<bool(File& file, std::uint64_t from, std::uint64_t to)>;

// Writes the new content over the old tail and makes the file `new_length` long; `done` when it
// is all written. Its space is reserved first by `reserve`, or, without one, by `file_reserve`
// alone. The file must still be as long as when it was read before the first write and
// before its new length is set, and held for sole use before each write and before its new
// length: a file that another process has grown, cut or taken is put back as it was, with what
// that process added. A write that the file system reports as failed only at a flush or a close
// is a failed write. The window must hold `window_size` bytes.
FileOutcome write_back(File& file, const OldTail& old, std::uint64_t new_length,
                       const NewContent& write_new, FileOutcome done, FileBuffers& buffers,
                       const ReserveRange& reserve = {});

// Puts the old bytes back over what the writes changed (up to `reached`), and the old length. The
// file was to be `expected` bytes long while it was written: bytes that another process added are
// kept, right behind the old content. What it says is checked against the file: outcome 4 when the
// file holds its old content, else 5.
FileOutcome put_back(File& file, const OldTail& old, std::uint64_t reached, std::uint64_t expected,
                     FileBuffers& buffers);
