#include "replace/search.h"

#include "platform/process.h"
#include "replace/filter.h"
#include "replace/scanner.h"

#include <algorithm>
#include <cstring>

namespace {

// A search reads this much at a time into the window, so that the read's copy and the search of it
// stay in the processor's cache (bench/README.md has the figures).
constexpr std::size_t search_read_size = 256 << 10;

// The kept content: `used` bytes, standing `lead` bytes into the buffer, so that a file offset on
// a page boundary has its byte on one too.
struct Kept {
    KeptBuffer& buffer;
    std::size_t lead;
    std::size_t used;
    char* data() { return buffer.bytes.get() + lead; }
};

// Reads from `offset` to the file's end into the kept content behind what it holds, growing it.
// `reported` is the length the file had at its open: a short read there is its end. False when a
// read fails, memory is short, or the content passes the limit.
bool read_rest(File& file, std::uint64_t offset, std::uint64_t reported, Kept& content) {
    for (;;) {
        std::size_t room = content.buffer.capacity - content.lead - content.used;
        if (room == 0) {
            if (content.used > content_limit)
                return false;
            const std::size_t grown = std::max<std::size_t>(content.used * 2, window_size);
            if (!make_room(content.buffer,
                           content.lead + std::min<std::size_t>(grown, content_limit + 1),
                           content.lead + content.used))
                return false;
            room = content.buffer.capacity - content.lead - content.used;
        }
        // Pieces of the window's size: a system that commits what a read asks for, or a network
        // share, may refuse one very large read.
        const std::size_t want = std::min(room, window_size);
        std::size_t got = 0;
        if (!file_read_at(file, offset, content.data() + content.used, want, got))
            return false;
        content.used += got;
        offset += got;
        if (got == 0 || (got < want && offset >= reported))
            return content.used <= content_limit;
    }
}

// The line feeds of a file up to `noted`, and the offsets of the last four of them (latest
// first), so that a diff finds where the three lines before an occurrence begin.
struct LineCount {
    std::uint64_t noted = 0;
    std::int64_t feeds = 0;
    std::uint64_t last[4] = {};
    std::size_t known = 0; // entries of `last` that hold one
};

// Counts the line feeds of the file's bytes from `lines.noted` up to `to`, which `view` holds from
// the file offset `view_offset` on.
template <typename Unit>
void count_lines(LineCount& lines, const char* view, std::uint64_t view_offset, std::uint64_t to) {
    const Unit* units = reinterpret_cast<const Unit*>(view + (lines.noted - view_offset));
    const auto count = static_cast<std::size_t>((to - lines.noted) / sizeof(Unit));
    constexpr Unit feed = static_cast<Unit>('\n');
    lines.feeds += std::count(units, units + count, feed);
    std::uint64_t latest[4];
    std::size_t found = 0;
    for (std::size_t i = count; i > 0 && found < 4; --i)
        if (units[i - 1] == feed)
            latest[found++] = lines.noted + (i - 1) * sizeof(Unit);
    for (std::size_t i = 0; found < 4 && i < lines.known; ++i)
        latest[found++] = lines.last[i];
    std::copy_n(latest, found, lines.last);
    lines.known = found;
    lines.noted = to;
}

// Keeps the file's content from `search.context` to its end, its bytes from `view_offset + at`
// on standing in the window's `view` (`available` of them).
bool keep_content(File& file, std::uint64_t reported, const char* view, std::uint64_t view_offset,
                  std::size_t at, std::size_t available, std::uint64_t next_read, bool at_end,
                  FileBuffers& buffers, FileSearch& search) {
    const auto before = static_cast<std::size_t>(search.first - search.context);
    Kept content{buffers.content, static_cast<std::size_t>(search.context % page_size),
                 before + available};
    // Room for the rest as the file reported it from where the content begins, and a byte more to
    // see its end.
    const std::uint64_t rest = reported > search.context ? reported - search.context : 0;
    const std::uint64_t room = std::max<std::uint64_t>(rest, content.used) + 1;
    const std::size_t from_window = content.used;
    if (room > content_limit + page_size)
        return false;
    if (buffers.may_keep && !buffers.may_keep(static_cast<std::size_t>(room))) {
        search.stopped = true;
        return false;
    }
    if (!make_room(content.buffer, content.lead + static_cast<std::size_t>(room), 0))
        return false;
    char* const kept = content.data();
    if (search.context >= view_offset) {
        std::memcpy(kept, view + (search.context - view_offset), content.used);
    } else {
        // The context begins before the window: its bytes are read again, at once.
        std::size_t read = 0;
        while (read < before) {
            std::size_t piece = 0;
            if (!file_read_at(file, search.context + read, kept + read, before - read, piece) ||
                piece == 0)
                return false;
            read += piece;
        }
        search.bytes_read += before;
        std::memcpy(kept + before, view + at, available);
    }
    if (!at_end && !read_rest(file, next_read, reported, content))
        return false;
    search.bytes_read += content.used - from_window;
    search.content = std::string_view(content.data(), content.used);
    return true;
}

template <typename Unit>
bool search_units(File& file, std::uint64_t reported, std::basic_string_view<Unit> find, bool keep,
                  bool with_lines, const SearchRules& rules, FileBuffers& buffers,
                  FileSearch& search) {
    search = FileSearch{};
    // Whole words carry one unit more, the one before the first position a window scans.
    const std::size_t carry_most = find.size() + (rules.whole_words ? 1 : 0);
    const std::size_t lead = (carry_most * sizeof(Unit) + page_size - 1) / page_size * page_size;
    if (!make_room(buffers.window, lead + window_size, 0))
        return false;
    char* const reads = buffers.window.bytes.get() + lead;
    std::size_t carried = 0;  // bytes of whole units just before `reads`, from the window before
    std::uint64_t offset = 0; // the file offset of the byte at `reads`
    std::size_t mark = 0;     // the units of a byte-order mark at the file's start
    LineCount lines;
    Scan<Unit>& scan = [&]() -> Scan<Unit>& {
        if constexpr (sizeof(Unit) == 1)
            return buffers.narrow_scan;
        else
            return buffers.wide_scan;
    }();
    for (;;) {
        if (termination_requested()) {
            search.stopped = true;
            return false;
        }
        std::size_t got = 0;
        if (!file_read_at(file, offset, reads, search_read_size, got))
            return false;
        search.data = search.data || got > 0;
        search.bytes_read += got;
        if (offset == 0 && got >= 2 && reads[0] == '\xFF' && reads[1] == '\xFE')
            search.utf16_mark = true;
        const char* const view = reads - carried;
        const std::size_t units = (carried + got) / sizeof(Unit);
        const std::basic_string_view<Unit> text(reinterpret_cast<const Unit*>(view), units);
        const std::uint64_t view_offset = offset - carried;
        if (offset == 0) {
            mark = mark_units(text);
            search.binary_mark = rules.binary && sizeof(Unit) == 1 && got >= 2 &&
                                 view[0] == '\xFF' && view[1] == '\xFE';
        }
        // A window after the first scans from its second unit: the first is the one before it.
        const std::size_t from = rules.whole_words && view_offset > 0 ? 1 : 0;
        const std::size_t floor =
            view_offset / sizeof(Unit) < mark ? mark - view_offset / sizeof(Unit) : 0;
        const std::uint64_t next = view_offset + units * sizeof(Unit);
        // A short read is the end where it reaches the reported length, or where it brings no
        // whole unit more (an odd last byte): another read would find the same.
        const bool at_end =
            got == 0 || (got < search_read_size && (offset + got >= reported || next <= offset));
        const ScanRules scan_rules{rules.whole_words, floor, !at_end,
                                   rules.binary && !search.zero && !search.binary_mark};
        // An empty find text stands at the start of any text that isn't empty. The filter an
        // earlier window or file picked, and learnt, serves the next ones.
        std::size_t found = units > 0 ? 0 : std::string_view::npos;
        if (!find.empty()) {
            if (offset == 0)
                scan_carry_on(scan, text, find, from, scan_rules);
            else
                scan_restart(scan, text, from, scan_rules);
            found = scan_next(scan);
        }
        if (found != std::string_view::npos) {
            const std::size_t at = found * sizeof(Unit);
            search.first = view_offset + at;
            search.found = true;
            if (scan_rules.zeros && !find.empty()) {
                // The rest of the window is looked at for a zero; the rest of the file is left to
                // the pass that reads it anyway, or to `search_zero`.
                search.zero = scan_zeros(scan);
                search.zeros_unseen = !search.zero && !at_end;
                search.unseen_from = next;
                return true;
            }
            if (!keep)
                return true;
            search.context = search.first;
            if (with_lines) {
                count_lines<Unit>(lines, view, view_offset, search.first);
                // Three lines of context: from just behind the fourth line feed before it.
                if (lines.known == 4) {
                    search.context = lines.last[3] + sizeof(Unit);
                    search.context_line = lines.feeds - 2;
                } else {
                    search.context = 0;
                }
            }
            return keep_content(file, reported, view, view_offset, at, carried + got - at,
                                offset + got, at_end, buffers, search);
        }
        search.zero = search.zero || (scan_rules.zeros && !find.empty() && scan.zero_found);
        if (at_end)
            return true;
        // Keep the units a match could begin in (with whole words, the one a match still
        // undecided begins at, and the one before it); an odd byte behind the last unit is read
        // again.
        const std::size_t keep_units =
            std::min(units, rules.whole_words ? carry_most : find.size() - 1) * sizeof(Unit);
        if (with_lines)
            count_lines<Unit>(lines, view, view_offset, next - keep_units);
        std::memmove(reads - keep_units, view + units * sizeof(Unit) - keep_units, keep_units);
        offset = next;
        carried = keep_units;
    }
}

template <typename Unit>
bool zero_units(File& file, std::uint64_t reported, std::uint64_t offset, FileBuffers& buffers,
                bool& zero) {
    zero = false;
    if (!make_room(buffers.window, window_size, 0))
        return false;
    char* const reads = buffers.window.bytes.get();
    const FilterKernel kernel = best_filter_kernel();
    for (;;) {
        if (termination_requested())
            return false;
        std::size_t got = 0;
        if (!file_read_at(file, offset, reads, search_read_size, got))
            return false;
        const std::size_t units = got / sizeof(Unit);
        if (holds_zero(kernel, reinterpret_cast<const Unit*>(reads), units)) {
            zero = true;
            return true;
        }
        offset += units * sizeof(Unit);
        if (units == 0 || (got < search_read_size && offset >= reported))
            return true;
    }
}

} // namespace

bool search_zero(File& file, std::uint64_t reported, std::uint64_t from, bool wide,
                 FileBuffers& buffers, bool& zero) {
    return wide ? zero_units<char16_t>(file, reported, from, buffers, zero)
                : zero_units<char>(file, reported, from, buffers, zero);
}

bool search_file(File& file, std::uint64_t reported, std::string_view find, bool keep_content,
                 bool with_lines, const SearchRules& rules, FileBuffers& buffers,
                 FileSearch& search) {
    return search_units(file, reported, find, keep_content, with_lines, rules, buffers, search);
}

bool search_file(File& file, std::uint64_t reported, std::u16string_view find, bool keep_content,
                 bool with_lines, const SearchRules& rules, FileBuffers& buffers,
                 FileSearch& search) {
    return search_units(file, reported, find, keep_content, with_lines, rules, buffers, search);
}
