#include "replace/rewrite.h"

#include "output/channels.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "replace/matching.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

// Wide content is written as the bytes of its units: low byte first only on such a machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// The longest content read, and the longest new content written, in bytes.
constexpr std::uint64_t content_limit = std::numeric_limits<std::int32_t>::max();

// The file's bytes, in room for units of the mode's kind, not cleared (reads fill what is used).
template <typename Unit> struct Content {
    std::unique_ptr<Unit[]> units;
    std::size_t capacity = 0; // bytes
    std::size_t bytes = 0;    // read
};

template <typename Unit> bool make_room(Content<Unit>& content, std::size_t bytes) {
    const std::size_t count = (bytes + sizeof(Unit) - 1) / sizeof(Unit);
    std::unique_ptr<Unit[]> grown(new (std::nothrow) Unit[count == 0 ? 1 : count]);
    if (!grown)
        return false;
    if (content.bytes == 0)
        advise_large_buffer(grown.get(), count * sizeof(Unit));
    else
        std::memcpy(grown.get(), content.units.get(), content.bytes);
    content.units = std::move(grown);
    content.capacity = count * sizeof(Unit);
    return true;
}

// Reads the file from its first byte to its end, whatever length it has grown to since `size` was
// reported. True when at least one byte was read and no read failed; a file longer than the
// content limit is never read in part.
template <typename Unit>
bool read_whole(FileHandle handle, std::uint64_t size, Content<Unit>& content) {
    content.bytes = 0;
    // One byte more than reported shows at once whether the file has grown.
    const std::uint64_t room = std::min(size, content_limit) + 1;
    if (content.capacity < room && !make_room(content, static_cast<std::size_t>(room)))
        return false;
    auto* buffer = reinterpret_cast<char*>(content.units.get());
    for (;;) {
        if (content.bytes == content.capacity) {
            if (content.capacity > content_limit)
                return false;
            const std::uint64_t grown =
                std::min<std::uint64_t>(content.capacity * 2ull, content_limit + 1);
            if (!make_room(content, static_cast<std::size_t>(grown)))
                return false;
            buffer = reinterpret_cast<char*>(content.units.get());
        }
        std::size_t got = 0;
        const std::size_t want = content.capacity - content.bytes;
        if (!file_read_at(handle, content.bytes, buffer + content.bytes, want, got))
            return false;
        content.bytes += got;
        // A regular file reads short only at its end.
        if (got < want)
            break;
    }
    return content.bytes > 0 && content.bytes <= content_limit;
}

// The new content goes to the file in runs: short pieces gathered in a staging buffer kept for
// the whole run, long ones from where they stand. So a rewrite holds the old content and no more
// than the staging buffer besides.
constexpr std::size_t staging_size = 1 << 20;

char* staging_buffer() {
    static const std::unique_ptr<char[]> staging(new char[staging_size]);
    return staging.get();
}

struct Writer {
    FileHandle handle;
    std::uint64_t offset;  // where the next bytes go
    std::uint64_t reached; // the end of what the writes changed
    PieceBuffer staging;
};

bool write_run(void* context, const char* bytes, std::size_t count) {
    Writer& writer = *static_cast<Writer*>(context);
    std::size_t written = 0;
    const bool ok = file_write_at(writer.handle, writer.offset, bytes, count, written);
    writer.offset += count;
    writer.reached = std::max(writer.reached, writer.offset - count + written);
    return ok;
}

// True when the file holds `old_bytes` from `from` on and is exactly that long.
bool holds(FileHandle handle, std::string_view old_bytes, std::size_t from) {
    std::uint64_t length = 0;
    if (!file_length(handle, length) || length != old_bytes.size())
        return false;
    char* buffer = staging_buffer();
    for (std::size_t at = from; at < old_bytes.size();) {
        std::size_t got = 0;
        const std::size_t want = std::min(staging_size, old_bytes.size() - at);
        if (!file_read_at(handle, at, buffer, want, got) || got == 0 ||
            std::memcmp(buffer, old_bytes.data() + at, got) != 0)
            return false;
        at += got;
    }
    return true;
}

// Puts the old bytes back over what the writes changed ([from, reached)), and the old length.
// The file was `expected` bytes long while it was written: bytes that another process added
// behind that are kept, behind the old content.
FileOutcome put_back(FileHandle handle, std::string_view old_bytes, std::size_t from,
                     std::uint64_t reached, std::uint64_t expected) {
    const std::uint64_t old_length = old_bytes.size();
    std::uint64_t length = 0;
    bool ok = file_length(handle, length);
    std::string appended; // only where it has to move: behind reserved room that is to go
    if (ok && length > expected && expected > old_length) {
        appended.resize(static_cast<std::size_t>(length - expected));
        std::size_t got = 0;
        ok = file_read_at(handle, expected, appended.data(), appended.size(), got) &&
             got == appended.size();
    }
    const std::size_t end = static_cast<std::size_t>(std::min(reached, old_length));
    std::size_t written = 0;
    if (ok && end > from)
        ok = file_write_at(handle, from, old_bytes.data() + from, end - from, written);
    if (ok && !appended.empty())
        ok = file_write_at(handle, old_length, appended.data(), appended.size(), written);
    // The old length, and behind it what was added while the file was written.
    const std::uint64_t old_end = old_length + (length > expected ? length - expected : 0);
    if (ok && length != old_end)
        ok = file_set_length(handle, old_end);
    if (ok)
        return outcome_unchanged_after_failure;
    // Undone or not, the file is damaged only if it does not hold what was read.
    return holds(handle, old_bytes, from) ? outcome_unchanged_after_failure
                                          : outcome_may_be_damaged;
}

// Writes the new content over the old from byte `unchanged` on (the bytes before it are the same
// in both) and makes the file `new_length` long; `write_new` writes the pieces. The file must
// still be as long as when it was read before the write and before its new length is set: a file
// that another process has grown or cut is put back as it was, with what that process added.
template <typename WriteNew>
FileOutcome write_back(FileHandle handle, std::string_view old_bytes, std::uint64_t new_length,
                       std::size_t unchanged, WriteNew write_new, FileOutcome done) {
    const std::uint64_t old_length = old_bytes.size();
    std::uint64_t length = 0;
    if (!file_length(handle, length) || length != old_length)
        return outcome_unchanged_after_failure; // nothing written yet
    // The reservation may leave the file as long as the new content.
    const std::uint64_t expected = std::max(old_length, new_length);
    if (!file_reserve(handle, unchanged, new_length))
        return put_back(handle, old_bytes, unchanged, unchanged, expected);
    Writer writer{handle, unchanged, unchanged, {staging_buffer(), staging_size, 0}};
    bool written = file_length(handle, length) && length == expected;
    try {
        written = written && write_new(writer);
    } catch (const std::bad_alloc&) {
        written = false;
    }
    if (written && file_length(handle, length) && length == expected &&
        file_set_length(handle, new_length))
        return done;
    return put_back(handle, old_bytes, unchanged, writer.reached, expected);
}

template <typename Unit> std::basic_string_view<Unit> find_of(const RunState& state) {
    if constexpr (sizeof(Unit) == 1)
        return state.find_text;
    else
        return state.find_wide;
}

template <typename Unit> std::basic_string_view<Unit> replacement_of(const RunState& state) {
    if constexpr (sizeof(Unit) == 1)
        return state.replace_text;
    else
        return state.replace_wide;
}

// Reads the file, and rewrites it when it holds the find text. In wide mode the file's bytes are
// taken in pairs, low byte first; an odd last byte is no part of the content but stays in the
// file behind the new content. `on_memory_failure` tells what a failed allocation means by then.
template <typename Unit>
FileOutcome rewrite_content(const RunState& state, Folder& folder, const std::string& name,
                            bool follow_link, OpenedFile& file, TerminationHold& hold,
                            FileOutcome& on_memory_failure) {
    const std::basic_string_view<Unit> find = find_of<Unit>(state);
    const std::basic_string_view<Unit> replacement = replacement_of<Unit>(state);
    Content<Unit> content;
    if (!read_whole(file.handle, file.size, content))
        return outcome_skipped;
    ReplacementPlan plan;
    const auto units = [&] {
        return std::basic_string_view<Unit>(content.units.get(), content.bytes / sizeof(Unit));
    };
    bool fits = plan_replacement(units(), find, replacement, plan);
    if (plan.first == std::string_view::npos)
        return outcome_nothing_to_do;
    on_memory_failure = outcome_unchanged_after_failure;
    bool may_have_changed = false;
    if (!file_take_for_writing(folder, name, follow_link, file, may_have_changed))
        return outcome_skipped;
    if (may_have_changed) {
        // What is rewritten is what the file holds while it is held.
        if (!read_whole(file.handle, content.bytes, content))
            return outcome_skipped;
        plan = ReplacementPlan{};
        fits = plan_replacement(units(), find, replacement, plan);
        if (plan.first == std::string_view::npos)
            return outcome_nothing_to_do;
    }
    const std::size_t odd = content.bytes % sizeof(Unit);
    const std::uint64_t new_length = static_cast<std::uint64_t>(plan.length) * sizeof(Unit) + odd;
    if (!fits || new_length > content_limit)
        return outcome_unchanged_after_failure;
    const std::string_view old_bytes(reinterpret_cast<const char*>(content.units.get()),
                                     content.bytes);
    const auto write_new = [&](Writer& writer) {
        return replacement_pieces(units(), find, replacement, plan, writer.staging, write_run,
                                  &writer) &&
               (odd == 0 || write_run(&writer, old_bytes.data() + content.bytes - odd, odd));
    };
    hold.take();
    return write_back(file.handle, old_bytes, new_length, plan.first * sizeof(Unit), write_new,
                      sizeof(Unit) == 1 ? outcome_narrow_done : outcome_wide_done);
}

// True when the file was met before in this run; else it is remembered if it can be met again.
bool met_before(RunState& state, const OpenedFile& file, bool follow_link) {
    if (file.link_count <= 1 && !follow_link)
        return false; // one name, reached directly: no other path leads to it
    return !state.files_met.emplace(file.volume, file.index).second;
}

FileOutcome process_file(RunState& state, Folder& folder, const std::string& name,
                         std::uint32_t attributes, const std::string& path, bool follow_link,
                         TerminationHold& hold) {
    if ((attributes & attribute_link) != 0 && !follow_link)
        return outcome_link_not_followed;
    if ((attributes & attribute_no_open) != 0)
        return outcome_skipped;
    OpenedFile file{};
    if (!file_open(folder, name, path, follow_link, file))
        return outcome_skipped;
    FileOutcome outcome = outcome_skipped;
    FileOutcome on_memory_failure = outcome_skipped;
    try {
        if (met_before(state, file, follow_link))
            outcome = outcome_same_file;
        else if (file.size > content_limit)
            outcome = outcome_skipped; // never read in part
        else if (state.wide_mode)
            outcome = rewrite_content<char16_t>(state, folder, name, follow_link, file, hold,
                                                on_memory_failure);
        else
            outcome = rewrite_content<char>(state, folder, name, follow_link, file, hold,
                                            on_memory_failure);
    } catch (const std::bad_alloc&) {
        outcome = on_memory_failure;
    }
    file_close(file.handle);
    return outcome;
}

} // namespace

std::string outcome_message(std::int32_t outcome) {
    switch (outcome) {
    case outcome_wide_done:
        return std::string(" UNICODE") + " replacement done.";
    case outcome_narrow_done:
        return std::string(" ASCII") + " replacement done.";
    case outcome_skipped:
        return " File skipped, may not be a text file.";
    case outcome_unchanged_after_failure:
        return " Replacement failed, file left unchanged.";
    case outcome_may_be_damaged:
        return " Replacement failed, file may be damaged.";
    case outcome_link_not_followed:
        return " Link not followed.";
    case outcome_same_file:
        return " Same file as an earlier path, skipped.";
    default:
        return " Nothing to do.";
    }
}

void rewrite_file(RunState& state, Folder& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link) {
    // A file being written is finished, and its line printed, before a termination takes effect.
    TerminationHold hold;
    const FileOutcome outcome =
        process_file(state, folder, name, attributes, path, follow_link, hold);
    if (outcome == outcome_narrow_done || outcome == outcome_wide_done)
        ++state.replaced_count;
    stdout_write_line(path + outcome_message(outcome));
}
