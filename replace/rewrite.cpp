#include "replace/rewrite.h"

#include "output/channels.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "replace/conversion.h"
#include "replace/matching.h"

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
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

// The new content goes to the file in runs: short pieces gathered in a staging buffer kept for
// the whole run, long ones from where they stand. So a rewrite holds the old content and no more
// than the staging buffer besides.
constexpr std::size_t staging_size = 1 << 20;

struct Writer {
    FileHandle handle;
    std::uint64_t offset; // where the next bytes go
    PieceBuffer staging;
};

bool write_run(Writer& writer, std::string_view bytes) {
    std::size_t written = 0;
    const bool ok =
        file_write_at(writer.handle, writer.offset, bytes.data(), bytes.size(), written);
    writer.offset += bytes.size();
    return ok;
}

// Writes the new content over the old from byte `unchanged` on (the bytes before it are the same
// in both) and makes the file `new_length` long; `write_new` writes the pieces. When that fails,
// the old bytes are put back and the old length set again.
template <typename WriteNew>
FileOutcome write_back(FileHandle handle, std::string_view old_bytes, std::uint64_t new_length,
                       std::size_t unchanged, WriteNew write_new, FileOutcome done) {
    static const std::unique_ptr<char[]> staging(new char[staging_size]);
    termination_hold();
    FileOutcome outcome = done;
    Writer writer{handle, unchanged, {staging.get(), staging_size, 0}};
    if (new_length > old_bytes.size() && file_reserve(handle, new_length) == reserve_failed) {
        // Nothing is written yet; only the length may have grown.
        outcome = file_set_length(handle, old_bytes.size()) ? outcome_unchanged_after_failure
                                                            : outcome_may_be_damaged;
    } else if (!write_new(writer) || !file_set_length(handle, new_length)) {
        const std::string_view old_tail = old_bytes.substr(unchanged);
        std::size_t written = 0;
        const bool restored =
            file_write_at(handle, unchanged, old_tail.data(), old_tail.size(), written) &&
            file_set_length(handle, old_bytes.size());
        outcome = restored ? outcome_unchanged_after_failure : outcome_may_be_damaged;
    }
    termination_release();
    return outcome;
}

// Room for the file's bytes, not cleared (the read fills what is used); null when memory is short.
template <typename Unit> std::unique_ptr<Unit[]> content_buffer(std::size_t units) {
    std::unique_ptr<Unit[]> buffer(new (std::nothrow) Unit[units == 0 ? 1 : units]);
    if (buffer)
        advise_large_buffer(buffer.get(), units * sizeof(Unit));
    return buffer;
}

FileOutcome rewrite_narrow(const RunState& state, const OpenedFile& file) {
    const auto size = static_cast<std::size_t>(file.size);
    const std::unique_ptr<char[]> buffer = content_buffer<char>(size);
    std::size_t got = 0;
    if (!buffer || !read_content(file.handle, buffer.get(), size, got))
        return outcome_skipped;
    const std::string_view content(buffer.get(), got);
    // One search finds every occurrence; the first is known even when the new length doesn't fit.
    ReplacementPlan plan;
    const bool fits = plan_replacement(content, state.find_text, state.replace_text, plan);
    if (plan.first == std::string_view::npos)
        return outcome_nothing_to_do;
    if (!fits)
        return outcome_unchanged_after_failure;
    const auto write_new = [&](Writer& writer) {
        return replacement_pieces(
            content, state.find_text, state.replace_text, plan, writer.staging,
            [&writer](std::string_view run) { return write_run(writer, run); });
    };
    return write_back(file.handle, content, static_cast<std::uint64_t>(plan.length), plan.first,
                      write_new, outcome_narrow_done);
}

// The file's bytes taken in pairs, low byte first; an odd last byte is no part of the content but
// stays in the file behind the new content.
FileOutcome rewrite_wide(const RunState& state, const OpenedFile& file) {
    const auto size = static_cast<std::size_t>(file.size);
    const std::unique_ptr<char16_t[]> storage = content_buffer<char16_t>((size + 1) / 2);
    std::size_t got = 0;
    if (!storage || !read_content(file.handle, reinterpret_cast<char*>(storage.get()), size, got))
        return outcome_skipped;
    const std::u16string_view content(storage.get(), got / 2);
    // One search finds every occurrence; the first is known even when the new length doesn't fit.
    ReplacementPlan plan;
    const bool fits = plan_replacement(content, state.find_wide, state.replace_wide, plan);
    if (plan.first == std::string_view::npos)
        return outcome_nothing_to_do;
    if (!fits)
        return outcome_unchanged_after_failure;
    const std::size_t odd = got % 2; // the odd last byte stays behind the new content
    const std::string_view old_bytes(reinterpret_cast<const char*>(storage.get()), got);
    const auto write_new = [&](Writer& writer) {
        return replacement_pieces(
                   content, state.find_wide, state.replace_wide, plan, writer.staging,
                   [&writer](std::string_view run) { return write_run(writer, run); }) &&
               (odd == 0 || write_run(writer, old_bytes.substr(got - odd)));
    };
    return write_back(file.handle, old_bytes, static_cast<std::uint64_t>(plan.length) * 2 + odd,
                      plan.first * 2, write_new, outcome_wide_done);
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
