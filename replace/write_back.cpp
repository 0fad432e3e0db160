#include "replace/write_back.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The new content goes to the file in runs: short pieces gathered in the staging buffer, the
// window, long ones from where they stand.
constexpr std::size_t staging_size = window_size;
// Pieces this long are written from where they stand: a copy would cost more than the extra write.
constexpr std::size_t direct_size = 64 << 10;

// The rules of the buffers that the write-back relies on: the window is in hand, as a search ran
// before, and the old content never stands in it, as the staged pieces overwrite it.
void check_buffers([[maybe_unused]] const FileBuffers& buffers,
                   [[maybe_unused]] const OldTail& old) {
    [[maybe_unused]] const char* const window = buffers.window.bytes.get();
    assert(window != nullptr && buffers.window.capacity >= staging_size);
    assert(old.bytes.empty() || old.bytes.data() + old.bytes.size() <= window ||
           old.bytes.data() >= window + buffers.window.capacity);
}

char* staging_buffer(FileBuffers& buffers) {
    return buffers.window.bytes.get();
}

Writer writer_at(File& file, FileBuffers& buffers, std::uint64_t offset) {
    return Writer{
        file, buffers, offset, offset, {staging_buffer(buffers), staging_size, 0, direct_size}};
}

// True when the file holds `bytes` from `offset`; read through `buffer` of `capacity` bytes.
bool holds_at(File& file, std::uint64_t offset, std::string_view bytes, char* buffer,
              std::size_t capacity) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t got = 0;
        const std::size_t want = std::min(capacity, bytes.size() - at);
        if (!file_read_at(file, offset + at, buffer, want, got) || got == 0 ||
            std::memcmp(buffer, bytes.data() + at, got) != 0)
            return false;
        at += got;
    }
    return true;
}

// True when the file holds the old tail where it stood, and its length is in [shortest, longest].
bool holds(File& file, const OldTail& old, std::uint64_t shortest, std::uint64_t longest,
           FileBuffers& buffers) {
    std::uint64_t length = 0;
    return file_length(file, length) && length >= shortest && length <= longest &&
           holds_at(file, old.base, old.bytes, staging_buffer(buffers), staging_size);
}

// True when the file holds the new content that `write_new` makes from the old tail's start up to
// `end`: it is made once more and compared, not written.
bool holds_new(File& file, const OldTail& old, std::uint64_t end, const NewContent& write_new,
               FileBuffers& buffers) {
    Writer checker = writer_at(file, buffers, old.base);
    checker.comparing = true;
    checker.compare_end = end;
    bool made = false;
    try {
        made = write_new(checker);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return !checker.differs && (made || checker.offset >= end);
}

// True when the file holds only zero bytes in [from, to), as room a reservation added does.
bool only_zeros(File& file, std::uint64_t from, std::uint64_t to, FileBuffers& buffers) {
    char* buffer = staging_buffer(buffers);
    while (from < to) {
        std::size_t got = 0;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(staging_size, to - from));
        if (!file_read_at(file, from, buffer, want, got) || got == 0)
            return false;
        for (std::size_t i = 0; i < got; ++i)
            if (buffer[i] != 0)
                return false;
        from += got;
    }
    return true;
}

// Moves the bytes in [from, to) down to `into` (below `from`) through the staging buffer, first
// bytes first, so that no byte is overwritten before it is read.
bool move_down(File& file, std::uint64_t from, std::uint64_t to, std::uint64_t into,
               FileBuffers& buffers) {
    char* buffer = staging_buffer(buffers);
    while (from < to) {
        std::size_t got = 0;
        std::size_t written = 0;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(staging_size, to - from));
        if (!file_read_at(file, from, buffer, want, got) || got != want ||
            !file_write_at(file, into, buffer, got, written))
            return false;
        from += got;
        into += got;
    }
    return true;
}

// Another process wants the file, or has it since the lease break time passed: what the writes
// changed is put back at once, unless the file no longer holds what was read and written there,
// for then the other process has written too, and its bytes are left as they are.
FileOutcome give_way(File& file, const OldTail& old, std::uint64_t reached, std::uint64_t expected,
                     const NewContent& write_new, FileBuffers& buffers) {
    const bool as_left =
        (reached <= old.base || holds_new(file, old, reached, write_new, buffers)) &&
        (reached >= old.end() ||
         holds_at(file, reached, old.bytes.substr(static_cast<std::size_t>(reached - old.base)),
                  staging_buffer(buffers), staging_size));
    return as_left ? put_back(file, old, reached, expected, buffers) : outcome_may_be_damaged;
}

} // namespace

bool write_run(Writer& writer, std::string_view bytes) {
    if (writer.comparing) {
        if (writer.offset >= writer.compare_end)
            return false; // compared as far as was asked
        const auto part = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size(), writer.compare_end - writer.offset));
        writer.differs = !holds_at(writer.file, writer.offset, bytes.substr(0, part),
                                   writer.buffers.compare, sizeof writer.buffers.compare);
        writer.offset += bytes.size();
        return !writer.differs;
    }
    // A lease broken while the file is written (the run stopped for longer than the break time,
    // say) lets the other process in: no further write may go over what it writes.
    if (!file_sole_use_kept(writer.file)) {
        writer.sole_use_lost = true;
        return false;
    }
    std::size_t written = 0;
    const bool ok = file_write_at(writer.file, writer.offset, bytes.data(), bytes.size(), written);
    writer.offset += bytes.size();
    writer.reached = std::max(writer.reached, writer.offset - bytes.size() + written);
    return ok;
}

FileOutcome put_back(File& file, const OldTail& old, std::uint64_t reached, std::uint64_t expected,
                     FileBuffers& buffers) {
    check_buffers(buffers, old);
    std::uint64_t length = 0;
    bool ok = file_length(file, length);
    // Added bytes stand behind the room a reservation made, unless nothing was written there and
    // the room holds more than zeros: then they came before it, right behind the old content.
    std::uint64_t added_from = expected;
    if (ok && expected > old.end() && reached <= old.end() && length > old.end() &&
        !only_zeros(file, old.end(), std::min(length, expected), buffers))
        added_from = old.end();
    const std::uint64_t added = ok && length > added_from ? length - added_from : 0;
    // A file that another process cut short lost old bytes that no write reached: they go back too.
    const std::uint64_t end = ok && length < old.end() ? old.end() : std::min(reached, old.end());
    std::size_t written = 0;
    if (ok && end > old.base)
        ok = file_write_at(file, old.base, old.bytes.data(),
                           static_cast<std::size_t>(end - old.base), written);
    if (ok && added > 0 && added_from > old.end())
        ok = move_down(file, added_from, length, old.end(), buffers);
    const std::uint64_t old_length = old.end() + added;
    if (ok && length != old_length)
        ok = file_set_length(file, old_length);
    // Where a write fails only when it is sent on, what is read next comes from the storage.
    ok = file_flush(file) && ok;
    // Once put back, the file may only grow by what others append; else it must be as it was.
    const bool as_read =
        ok ? holds(file, old, old_length, std::numeric_limits<std::uint64_t>::max(), buffers)
           : holds(file, old, old_length, old_length, buffers);
    return as_read ? outcome_unchanged_after_failure : outcome_may_be_damaged;
}

FileOutcome write_back(File& file, const OldTail& old, std::uint64_t new_length,
                       const NewContent& write_new, FileOutcome done, FileBuffers& buffers,
                       const ReserveRange& reserve) {
    check_buffers(buffers, old);
    std::uint64_t length = 0;
    if (!file_length(file, length) || length != old.end())
        return outcome_unchanged_after_failure; // nothing written yet
    // The reservation may leave the file as long as the new content.
    const std::uint64_t expected = std::max(old.end(), new_length);
    std::uint64_t counted = 0;
    if (reserve ? !reserve(file, old.base, new_length)
                : file_reserve(file, old.base, new_length, 0, counted) != reserve_done)
        return put_back(file, old, old.base, expected, buffers);
    // A growing file is made as long as its new content first, so that bytes another process
    // appends while it is written land behind it, where they are seen; then the length is checked
    // once more right before the first write.
    if (!file_length(file, length) || (length < expected && !file_set_length(file, expected)) ||
        !file_length(file, length) || length != expected)
        return put_back(file, old, old.base, expected, buffers);
    Writer writer = writer_at(file, buffers, old.base);
    bool written = false;
    try {
        written = write_new(writer);
    } catch (const std::bad_alloc&) {
        written = false;
    }
    // The lease is checked before each write (by write_run) and before the final length.
    if (writer.sole_use_lost || (written && !file_sole_use_kept(file)))
        return give_way(file, old, writer.reached, expected, write_new, buffers);
    // A write that a file system sends on later fails at the flush, like a write that fails.
    if (written && file_flush(file) && file_length(file, length) && length == expected &&
        (length == new_length || file_set_length(file, new_length))) {
        // A failure that only a close reports: the file, read again, says whether it is done.
        if (file_close_check(file) || (file_length(file, length) && length == new_length &&
                                       holds_new(file, old, new_length, write_new, buffers)))
            return done;
    }
    return put_back(file, old, writer.reached, expected, buffers);
}
