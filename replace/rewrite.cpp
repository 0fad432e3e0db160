#include "replace/rewrite.h"

#include "output/channels.h"
#include "platform/channels.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "replace/conversion.h"
#include "replace/diff.h"
#include "replace/matching.h"
#include "replace/scanner.h"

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

// Memory that the run keeps and reuses, so that a file costs no fresh pages: a window that a file
// is searched through, and room for the content of a file from its first occurrence on. Page
// aligned, and reads go to page-aligned places in it: copies from the page cache into unaligned
// memory run several times slower on some processors. Never cleared (reads fill what is used).
constexpr std::size_t page = 4096;

struct PageFree {
    void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t{page}); }
};

struct KeptBuffer {
    std::unique_ptr<char[], PageFree> bytes;
    std::size_t capacity = 0;
};

// Makes room for `bytes`, keeping the first `kept` bytes; false when memory is short.
bool make_room(KeptBuffer& buffer, std::size_t bytes, std::size_t kept) {
    if (buffer.capacity >= bytes)
        return true;
    const std::size_t size = (bytes + page - 1) / page * page;
    std::unique_ptr<char[], PageFree> grown(
        static_cast<char*>(::operator new[](size, std::align_val_t{page}, std::nothrow)));
    if (!grown)
        return false;
    advise_large_buffer(grown.get(), size);
    if (kept > 0)
        std::memcpy(grown.get(), buffer.bytes.get(), kept);
    buffer.bytes = std::move(grown);
    buffer.capacity = size;
    return true;
}

constexpr std::size_t window_size = 1 << 20;
// A search reads this much at a time into the window, so that the read's copy and the search of it
// stay in the processor's cache (bench/README.md has the figures).
constexpr std::size_t search_read_size = 256 << 10;

KeptBuffer& search_window() {
    static KeptBuffer window;
    return window;
}

// The content of a changing file from its first occurrence on (for a diff, from the start of the
// context before it). It stands `lead` bytes into the buffer, so that a file offset on a page
// boundary has its byte on one too.
struct KeptContent {
    KeptBuffer buffer;
    std::size_t lead = 0;
    std::size_t used = 0; // bytes of content
    char* data() { return buffer.bytes.get() + lead; }
};

KeptContent& kept_content() {
    static KeptContent content;
    return content;
}

// Reads from `offset` to the file's end into the kept content behind what it holds, growing it.
// `reported` is the length the file had at its open: a short read there is its end. False when a
// read fails, memory is short, or the content passes the limit.
bool read_rest(File& file, std::uint64_t offset, std::uint64_t reported, KeptContent& content) {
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

// What a search of the file found: the byte offset of the first occurrence of the find text, and
// the file's bytes from `context` to its end in the kept content.
struct FileSearch {
    bool data = false; // the file held at least one byte
    bool found = false;
    bool stopped = false; // a signal asked the process to end before the search was through
    std::uint64_t first = 0;
    std::uint64_t context = 0;     // where the kept content begins: `first`, or a line start
    std::int64_t context_line = 1; // the number of that line, when lines are counted
};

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

// Searches the file through the window from its first byte, the last units of each window carried
// over in front of the next one, so that a file that does not hold the find text is never held
// whole. Reads go to the window's page-aligned start; the carried units stand just before it. With
// `keep_content`, the file's bytes from the first occurrence to its end go to the kept content,
// and with `count_lines` also the three lines before it. A signal that asks the process to end
// stops the search.
template <typename Unit>
bool scan_file(File& file, std::uint64_t reported, std::basic_string_view<Unit> find,
               bool keep_content, bool with_lines, FileSearch& scan) {
    scan = FileSearch{};
    const std::size_t lead = (find.size() * sizeof(Unit) + page - 1) / page * page;
    KeptBuffer& window = search_window();
    if (!make_room(window, lead + window_size, 0))
        return false;
    char* const reads = window.bytes.get() + lead;
    std::size_t carried = 0;  // bytes of whole units just before `reads`, from the window before
    std::uint64_t offset = 0; // the file offset of the byte at `reads`
    LineCount lines;
    Scan<Unit> search;
    for (;;) {
        if (termination_requested()) {
            scan.stopped = true;
            return false;
        }
        std::size_t got = 0;
        if (!file_read_at(file, offset, reads, search_read_size, got))
            return false;
        scan.data = scan.data || got > 0;
        const char* const view = reads - carried;
        const std::size_t units = (carried + got) / sizeof(Unit);
        const std::basic_string_view<Unit> text(reinterpret_cast<const Unit*>(view), units);
        // An empty find text stands at the start of any text that isn't empty. The filter the
        // first window picked, and learnt, serves the next ones.
        std::size_t found = units > 0 ? 0 : std::string_view::npos;
        if (!find.empty()) {
            if (offset == 0)
                scan_start(search, text, find, 0);
            else
                scan_restart(search, text, 0);
            found = scan_next(search);
        }
        const std::uint64_t view_offset = offset - carried;
        const std::uint64_t next = view_offset + units * sizeof(Unit);
        // A short read is the end where it reaches the reported length, or where it brings no
        // whole unit more (an odd last byte): another read would find the same.
        const bool at_end =
            got == 0 || (got < search_read_size && (offset + got >= reported || next <= offset));
        if (found != std::string_view::npos) {
            const std::size_t at = found * sizeof(Unit);
            scan.first = view_offset + at;
            scan.found = true;
            if (!keep_content)
                return true;
            scan.context = scan.first;
            if (with_lines) {
                count_lines<Unit>(lines, view, view_offset, scan.first);
                // Three lines of context: from just behind the fourth line feed before it.
                if (lines.known == 4) {
                    scan.context = lines.last[3] + sizeof(Unit);
                    scan.context_line = lines.feeds - 2;
                } else {
                    scan.context = 0;
                }
            }
            KeptContent& content = kept_content();
            const auto before = static_cast<std::size_t>(scan.first - scan.context);
            content.lead = static_cast<std::size_t>(scan.context % page);
            content.used = before + carried + got - at;
            // Room for the rest as the file reported it from where the content begins, and a byte
            // more to see its end.
            const std::uint64_t rest = reported > scan.context ? reported - scan.context : 0;
            const std::uint64_t room = std::max<std::uint64_t>(rest, content.used) + 1;
            if (room > content_limit + page ||
                !make_room(content.buffer, content.lead + static_cast<std::size_t>(room), 0))
                return false;
            char* const kept = content.data();
            if (scan.context >= view_offset) {
                std::memcpy(kept, view + (scan.context - view_offset), content.used);
            } else {
                // The context begins before the window: its bytes are read again, at once.
                std::size_t read = 0;
                while (read < before) {
                    std::size_t piece = 0;
                    if (!file_read_at(file, scan.context + read, kept + read, before - read,
                                      piece) ||
                        piece == 0)
                        return false;
                    read += piece;
                }
                std::memcpy(kept + before, view + at, content.used - before);
            }
            return at_end || read_rest(file, offset + got, reported, content);
        }
        if (at_end)
            return true;
        // Keep the units a match could begin in; an odd byte behind the last unit is read again.
        const std::size_t keep = std::min(units, find.size() - 1) * sizeof(Unit);
        if (with_lines)
            count_lines<Unit>(lines, view, view_offset, next - keep);
        std::memmove(reads - keep, view + units * sizeof(Unit) - keep, keep);
        offset = next;
        carried = keep;
    }
}

// The new content goes to the file in runs: short pieces gathered in a staging buffer, long ones
// from where they stand. The staging buffer is the search window, free once the file is searched
// and in hand since then: so a rewrite, and putting a file back, need no memory of their own.
constexpr std::size_t staging_size = window_size;
// Pieces this long are written from where they stand: a copy would cost more than the extra write.
constexpr std::size_t direct_size = 64 << 10;

char* staging_buffer() {
    return search_window().bytes.get();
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

// Room to read the file into while its new content is made once more, to be compared: the
// staging buffer then holds the pieces.
char compare_buffer[64 << 10];

// Writes the pieces of the new content, or, `comparing`, compares them with what the file holds
// up to `compare_end`.
struct Writer {
    File& file;
    std::uint64_t offset;  // where the next bytes go
    std::uint64_t reached; // the end of what the writes changed
    PieceBuffer staging;
    bool comparing = false;
    std::uint64_t compare_end = 0;
    bool differs = false;       // comparing: the file holds other bytes
    bool sole_use_lost = false; // another process wants the file, or has it: nothing more goes out
};

bool write_run(Writer& writer, std::string_view bytes) {
    if (writer.comparing) {
        if (writer.offset >= writer.compare_end)
            return false; // compared as far as was asked
        const auto part = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size(), writer.compare_end - writer.offset));
        writer.differs = !holds_at(writer.file, writer.offset, bytes.substr(0, part),
                                   compare_buffer, sizeof compare_buffer);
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

// The old content of a file from byte `base` on, as it was read: the bytes before it were never
// written.
struct OldTail {
    std::uint64_t base;
    std::string_view bytes;
    std::uint64_t end() const { return base + bytes.size(); }
};

// True when the file holds the old tail where it stood, and its length is in [shortest, longest].
bool holds(File& file, const OldTail& old, std::uint64_t shortest, std::uint64_t longest) {
    std::uint64_t length = 0;
    return file_length(file, length) && length >= shortest && length <= longest &&
           holds_at(file, old.base, old.bytes, staging_buffer(), staging_size);
}

// True when the file holds the new content that `write_new` makes from the old tail's start up to
// `end`: it is made once more and compared, not written.
template <typename WriteNew>
bool holds_new(File& file, const OldTail& old, std::uint64_t end, WriteNew& write_new) {
    Writer checker{file, old.base, old.base, {staging_buffer(), staging_size, 0, direct_size}};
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
bool only_zeros(File& file, std::uint64_t from, std::uint64_t to) {
    char* buffer = staging_buffer();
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
bool move_down(File& file, std::uint64_t from, std::uint64_t to, std::uint64_t into) {
    char* buffer = staging_buffer();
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

// Puts the old bytes back over what the writes changed (up to `reached`), and the old length.
// The file was to be `expected` bytes long while it was written: bytes that another process added
// are kept, right behind the old content. What it says is checked against the file.
FileOutcome put_back(File& file, const OldTail& old, std::uint64_t reached,
                     std::uint64_t expected) {
    std::uint64_t length = 0;
    bool ok = file_length(file, length);
    // Added bytes stand behind the room a reservation made, unless nothing was written there and
    // the room holds more than zeros: then they came before it, right behind the old content.
    std::uint64_t added_from = expected;
    if (ok && expected > old.end() && reached <= old.end() && length > old.end() &&
        !only_zeros(file, old.end(), std::min(length, expected)))
        added_from = old.end();
    const std::uint64_t added = ok && length > added_from ? length - added_from : 0;
    // A file that another process cut short lost old bytes that no write reached: they go back too.
    const std::uint64_t end = ok && length < old.end() ? old.end() : std::min(reached, old.end());
    std::size_t written = 0;
    if (ok && end > old.base)
        ok = file_write_at(file, old.base, old.bytes.data(),
                           static_cast<std::size_t>(end - old.base), written);
    if (ok && added > 0 && added_from > old.end())
        ok = move_down(file, added_from, length, old.end());
    const std::uint64_t old_length = old.end() + added;
    if (ok && length != old_length)
        ok = file_set_length(file, old_length);
    // Where a write fails only when it is sent on, what is read next comes from the storage.
    ok = file_flush(file) && ok;
    // Once put back, the file may only grow by what others append; else it must be as it was.
    const bool as_read =
        ok ? holds(file, old, old_length, std::numeric_limits<std::uint64_t>::max())
           : holds(file, old, old_length, old_length);
    return as_read ? outcome_unchanged_after_failure : outcome_may_be_damaged;
}

// Another process wants the file, or has it since the lease break time passed: what the writes
// changed is put back at once, unless the file no longer holds what was read and written there,
// for then the other process has written too, and its bytes are left as they are.
template <typename WriteNew>
FileOutcome give_way(File& file, const OldTail& old, std::uint64_t reached, std::uint64_t expected,
                     WriteNew& write_new) {
    const bool as_left =
        (reached <= old.base || holds_new(file, old, reached, write_new)) &&
        (reached >= old.end() ||
         holds_at(file, reached, old.bytes.substr(static_cast<std::size_t>(reached - old.base)),
                  staging_buffer(), staging_size));
    return as_left ? put_back(file, old, reached, expected) : outcome_may_be_damaged;
}

// Writes the new content over the old tail (the bytes before it are the same in both) and makes
// the file `new_length` long; `write_new` writes the pieces. The file must still be as long as
// when it was read before the write and before its new length is set: a file that another process
// has grown or cut is put back as it was, with what that process added. It must be held for sole
// use before each write and before its new length is set (see give_way). A write that the file
// system reports as failed only at a flush or a close is a failed write.
template <typename WriteNew>
FileOutcome write_back(File& file, const OldTail& old, std::uint64_t new_length, WriteNew write_new,
                       FileOutcome done) {
    std::uint64_t length = 0;
    if (!file_length(file, length) || length != old.end())
        return outcome_unchanged_after_failure; // nothing written yet
    // The reservation may leave the file as long as the new content.
    const std::uint64_t expected = std::max(old.end(), new_length);
    if (!file_reserve(file, old.base, new_length))
        return put_back(file, old, old.base, expected);
    // A growing file is made as long as its new content first, so that bytes another process
    // appends while it is written land behind it, where they are seen; then the length is checked
    // once more right before the first write.
    if (!file_length(file, length) || (length < expected && !file_set_length(file, expected)) ||
        !file_length(file, length) || length != expected)
        return put_back(file, old, old.base, expected);
    Writer writer{file, old.base, old.base, {staging_buffer(), staging_size, 0, direct_size}};
    bool written = false;
    try {
        written = write_new(writer);
    } catch (const std::bad_alloc&) {
        written = false;
    }
    // The lease is checked before each write (by write_run) and before the final length.
    if (writer.sole_use_lost || (written && !file_sole_use_kept(file)))
        return give_way(file, old, writer.reached, expected, write_new);
    // A write that a file system sends on later fails at the flush, like a write that fails.
    if (written && file_flush(file) && file_length(file, length) && length == expected &&
        (length == new_length || file_set_length(file, new_length))) {
        // A failure that only a close reports: the file, read again, says whether it is done.
        if (file_close_check(file) || (file_length(file, length) && length == new_length &&
                                       holds_new(file, old, new_length, write_new)))
            return done;
    }
    return put_back(file, old, writer.reached, expected);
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

// True when a file of `size` bytes could get a new content longer than the limit: only a
// replacement longer than the find text makes content grow.
template <typename Unit>
bool may_pass_limit(std::uint64_t size, std::basic_string_view<Unit> find,
                    std::basic_string_view<Unit> replacement) {
    if (replacement.size() <= find.size())
        return false;
    const std::uint64_t most = size / (find.size() * sizeof(Unit));
    return size + most * (replacement.size() - find.size()) * sizeof(Unit) > content_limit;
}

// What processing one file leaves for its result line and what follows it.
struct FileWork {
    TerminationHold hold;
    FileOutcome on_memory_failure = outcome_skipped; // what a failed allocation means by then
    bool stopped = false; // a signal asked the process to end before the file changed: no line
    // For a diff: the content from a line start at most three lines before the first occurrence,
    // and the number of that line.
    std::string_view diff_text;
    std::int64_t diff_line = 0;
};

// Searches the file, and rewrites it when it holds the find text. In wide mode the file's bytes
// are taken in pairs, low byte first; an odd last byte is no part of the content but stays in the
// file behind the new content.
template <typename Unit>
FileOutcome rewrite_content(const RunState& state, Folder& folder, const std::string& name,
                            bool follow_link, OpenedFile& file, FileWork& work) {
    const std::basic_string_view<Unit> find = find_of<Unit>(state);
    const std::basic_string_view<Unit> replacement = replacement_of<Unit>(state);
    const FileOutcome would_be_done =
        sizeof(Unit) == 1 ? outcome_narrow_would_be_done : outcome_wide_would_be_done;
    // Reading harms no one: only a file that holds the find text is taken for writing.
    FileSearch scan;
    const bool searched = scan_file(*file.handle, file.size, find, false, false, scan);
    work.stopped = scan.stopped;
    if (!searched || !scan.data)
        return outcome_skipped;
    if (!scan.found)
        return outcome_nothing_to_do;
    work.on_memory_failure = outcome_unchanged_after_failure;
    // A preview takes nothing: it asks whether a run could take the file.
    if (state.preview ? !file_could_take_for_writing(folder, name, follow_link, file)
                      : !file_take_for_writing(folder, name, follow_link, file))
        return outcome_skipped;
    // A preview reads on only for a diff, or where a run's new content could pass the limit.
    if (state.preview && !state.diff && !may_pass_limit(file.size, find, replacement))
        return would_be_done;
    // What is rewritten is what the file holds while it is held: it is searched again.
    const bool kept = scan_file(*file.handle, file.size, find, true, state.diff, scan);
    work.stopped = scan.stopped;
    if (!kept)
        return outcome_skipped;
    if (!scan.found)
        return outcome_nothing_to_do;
    KeptContent& content = kept_content();
    work.diff_text = std::string_view(content.data(), content.used);
    work.diff_line = scan.context_line;
    const OldTail old{scan.first, work.diff_text.substr(scan.first - scan.context)};
    const std::basic_string_view<Unit> units(reinterpret_cast<const Unit*>(old.bytes.data()),
                                             old.bytes.size() / sizeof(Unit));
    ReplacementPlan plan;
    const bool fits = plan_replacement(units, find, replacement, plan);
    const std::size_t odd = old.bytes.size() % sizeof(Unit);
    const std::uint64_t new_length =
        old.base + static_cast<std::uint64_t>(plan.length) * sizeof(Unit) + odd;
    if (!fits || new_length > content_limit)
        return outcome_unchanged_after_failure;
    if (state.preview)
        return would_be_done;
    const auto write_new = [&](Writer& writer) {
        return replacement_pieces(
                   units, find, replacement, plan, writer.staging,
                   [&writer](std::string_view run) { return write_run(writer, run); }) &&
               (odd == 0 || write_run(writer, old.bytes.substr(old.bytes.size() - odd)));
    };
    // The last moment a signal can end the run with the file untouched.
    if (termination_requested()) {
        work.stopped = true;
        return outcome_nothing_to_do;
    }
    work.hold.take();
    return write_back(*file.handle, old, new_length, write_new,
                      sizeof(Unit) == 1 ? outcome_narrow_done : outcome_wide_done);
}

// True when the file was met before in this run; else it is remembered if it can be met again:
// through another of its names, a followed link, or a mount that shows it at another name. Once
// one is remembered, every file is looked up: the file a link or a mount led to may come next
// under its own single name.
bool met_before(RunState& state, const OpenedFile& file, bool follow_link) {
    // An unknown identity equals no other.
    if (!file.identity.known)
        return false;
    if (file.link_count > 1 || follow_link || state.files_mounted.contains(file.identity))
        return !state.files_met.insert(file.identity).second;
    return !state.files_met.empty() && state.files_met.contains(file.identity);
}

FileOutcome process_file(RunState& state, Folder& folder, const std::string& name,
                         std::uint32_t attributes, const std::string& path, bool follow_link,
                         FileWork& work) {
    if ((attributes & attribute_link) != 0 && !follow_link)
        return outcome_link_not_followed;
    if ((attributes & attribute_no_open) != 0)
        return outcome_skipped;
    OpenedFile file{};
    bool out_of_handles = false;
    if (!file_open(folder, name, path, follow_link, file, out_of_handles)) {
        if (!out_of_handles)
            return outcome_skipped;
        // Not the file's fault but the run's: whatever the file needed was not done.
        if (state.files_passed_over++ == 0)
            state.first_file_passed_over = path;
        return outcome_unchanged_after_failure;
    }
    FileOutcome outcome = outcome_skipped;
    try {
        if (met_before(state, file, follow_link))
            outcome = outcome_same_file;
        else if (file.size > content_limit)
            outcome = outcome_skipped; // never read in part
        else if (state.wide_mode)
            outcome = rewrite_content<char16_t>(state, folder, name, follow_link, file, work);
        else
            outcome = rewrite_content<char>(state, folder, name, follow_link, file, work);
    } catch (const std::bad_alloc&) {
        outcome = work.on_memory_failure;
    }
    return outcome; // the file is closed here, by its owner
}

// The diff of a file that was, or would be, rewritten, behind its result line.
void write_file_diff(const RunState& state, const std::string& path, const FileWork& work) {
    const DiffStyle style{stdout_takes_colour(), stdout_acts_on_controls(), line_end};
    const PieceSink out = [](std::string_view bytes) {
        stdout_write_text(bytes);
        return true;
    };
    if (!state.wide_mode) {
        write_diff(path, work.diff_text, work.diff_line, state.find_text, state.replace_text,
                   state.preview, style, out);
        return;
    }
    const std::u16string_view units(reinterpret_cast<const char16_t*>(work.diff_text.data()),
                                    work.diff_text.size() / 2);
    write_diff(path, units, work.diff_line, state.find_wide, state.replace_wide, state.preview,
               style, out);
}

} // namespace

std::string outcome_message(std::int32_t outcome) {
    switch (outcome) {
    case outcome_wide_done:
        return std::string(" UNICODE") + " replacement done.";
    case outcome_narrow_done:
        return std::string(" ASCII") + " replacement done.";
    case outcome_wide_would_be_done:
        return " UNICODE replacement would be done.";
    case outcome_narrow_would_be_done:
        return " ASCII replacement would be done.";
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
    FileWork work;
    const FileOutcome outcome =
        process_file(state, folder, name, attributes, path, follow_link, work);
    if (work.stopped)
        return; // unchanged, and without a line: the run ends here
    const bool changed = outcome == outcome_narrow_done || outcome == outcome_wide_done;
    const bool would_change =
        outcome == outcome_narrow_would_be_done || outcome == outcome_wide_would_be_done;
    const bool failed =
        outcome == outcome_unchanged_after_failure || outcome == outcome_may_be_damaged;
    if (changed || would_change)
        ++state.replaced_count;
    if (failed)
        ++state.failed_count;
    // Among diffs, which are a patch, a result line is never one that a patch could take in.
    stdout_write_line((state.diff ? diff_result_path(path) : path) + outcome_message(outcome));
    if (state.diff && (changed || would_change) && !work.diff_text.empty())
        write_file_diff(state, path, work);
    // The line of a file that changed, or may have, is out once the file is: it is the record of
    // what was done if the process is killed.
    if (changed || failed)
        stdout_flush();
}
