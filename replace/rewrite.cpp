#include "replace/rewrite.h"

#include "output/channels.h"
#include "platform/files.h"
#include "platform/process.h"
#include "replace/matching.h"

#include <bit>
#include <limits>
#include <new>

// Wide content is written as the bytes of its units: low byte first only on such a machine.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::uint64_t content_limit = std::numeric_limits<std::int32_t>::max();

// Reads the file from its first byte into `buffer`, which holds its reported size. A file that
// reports 0 bytes is probed for data once. True when at least one byte was read and no read
// failed; `got` is the number of bytes that are content.
bool read_content(FileHandle handle, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (size == 0) {
        char probe = 0;
        std::size_t probed = 0;
        return file_read(handle, &probe, 1, probed) && probed > 0;
    }
    while (got < size) {
        std::size_t part = 0;
        if (!file_read(handle, buffer + got, size - got, part))
            return false;
        if (part == 0)
            break;
        got += part;
    }
    return got > 0;
}

// Puts `data` into the file from `offset` on and makes the file end after it.
bool write_tail(FileHandle handle, std::uint64_t offset, std::string_view data, std::uint64_t end) {
    std::size_t written = 0;
    return file_write_at(handle, offset, data.data(), data.size(), written) &&
           file_set_length(handle, end);
}

// Writes the new bytes over the old ones from `unchanged` bytes on. When the new bytes can't be
// written whole, the old ones are put back.
FileOutcome write_back(FileHandle handle, std::string_view old_bytes, std::string_view new_bytes,
                       std::size_t unchanged, FileOutcome done) {
    termination_hold();
    FileOutcome outcome = done;
    bool ready = true;
    if (new_bytes.size() > old_bytes.size() &&
        file_reserve(handle, new_bytes.size()) == reserve_failed) {
        ready = false;
        outcome = file_set_length(handle, old_bytes.size()) ? outcome_unchanged_after_failure
                                                            : outcome_may_be_damaged;
    }
    if (ready && !write_tail(handle, unchanged, new_bytes.substr(unchanged), new_bytes.size()))
        outcome = write_tail(handle, unchanged, old_bytes.substr(unchanged), old_bytes.size())
                      ? outcome_unchanged_after_failure
                      : outcome_may_be_damaged;
    termination_release();
    return outcome;
}

FileOutcome rewrite_narrow(const RunState& state, const OpenedFile& file) {
    std::string content;
    try {
        content.resize(static_cast<std::size_t>(file.size));
    } catch (const std::bad_alloc&) {
        return outcome_skipped;
    }
    std::size_t got = 0;
    if (!read_content(file.handle, content.data(), content.size(), got))
        return outcome_skipped;
    content.resize(got);
    const std::int32_t first = find_position(content, state.find_text);
    if (first == 0)
        return outcome_nothing_to_do;
    std::string replaced;
    if (!replace_all(content, state.find_text, state.replace_text, replaced))
        return outcome_unchanged_after_failure;
    return write_back(file.handle, content, replaced, static_cast<std::size_t>(first - 1),
                      outcome_narrow_done);
}

// The file's bytes taken in pairs, low byte first; an odd last byte is no part of the content but
// stays in the file behind the new content.
FileOutcome rewrite_wide(const RunState& state, const OpenedFile& file) {
    std::u16string storage;
    try {
        storage.resize(static_cast<std::size_t>((file.size + 1) / 2));
    } catch (const std::bad_alloc&) {
        return outcome_skipped;
    }
    std::size_t got = 0;
    if (!read_content(file.handle, reinterpret_cast<char*>(storage.data()),
                      static_cast<std::size_t>(file.size), got))
        return outcome_skipped;
    const std::u16string_view content(storage.data(), got / 2);
    const std::int32_t first = find_position(content, state.find_wide);
    if (first == 0)
        return outcome_nothing_to_do;
    std::u16string replaced;
    if (!replace_all(content, state.find_wide, state.replace_wide, replaced))
        return outcome_unchanged_after_failure;
    const bool odd = got % 2 != 0;
    if (odd) {
        try {
            replaced.push_back(storage[got / 2]); // the odd byte, in the unit's low half
        } catch (const std::bad_alloc&) {
            return outcome_unchanged_after_failure;
        }
    }
    const std::string_view old_bytes(reinterpret_cast<const char*>(storage.data()), got);
    const std::string_view new_bytes(reinterpret_cast<const char*>(replaced.data()),
                                     replaced.size() * 2 - (odd ? 1 : 0));
    return write_back(file.handle, old_bytes, new_bytes, static_cast<std::size_t>(first - 1) * 2,
                      outcome_wide_done);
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
    default:
        return " Nothing to do.";
    }
}

void rewrite_file(RunState& state, const std::string& path) {
    const std::u16string wide_path = to_wide(path);
    OpenedFile file{};
    FileOutcome outcome = outcome_skipped;
    const bool opened = !wide_path.empty() && file_open(wide_path, file);
    // A file too large for a text's length is skipped, never read in part.
    if (opened && file.is_disk && file.size <= content_limit)
        outcome = state.wide_mode ? rewrite_wide(state, file) : rewrite_narrow(state, file);
    if (outcome == outcome_narrow_done || outcome == outcome_wide_done)
        ++state.replaced_count;
    if (opened)
        file_close(file.handle);
    stdout_write_line(path + outcome_message(outcome));
}
