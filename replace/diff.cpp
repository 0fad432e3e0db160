#include "replace/diff.h"

#include "output/channels.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "replace/conversion.h"
#include "replace/scanner.h"

#include <algorithm>
#include <string>

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::int64_t context_lines = 3;

const char red[] = "\x1b[31m";
const char green[] = "\x1b[32m";
const char cyan[] = "\x1b[36m";
const char bold[] = "\x1b[1m";
const char reverse[] = "\x1b[7m";
const char reverse_off[] = "\x1b[27m";
const char reset[] = "\x1b[0m";

template <typename Unit> constexpr Unit line_feed = static_cast<Unit>('\n');

template <typename Unit> struct DiffText {
    std::basic_string_view<Unit> text;
    std::basic_string_view<Unit> find;
    std::basic_string_view<Unit> replacement;
    ScanRules words;
};

// Just behind the first line feed at or after `from`, or the end of the text.
template <typename Unit> std::size_t line_end(std::basic_string_view<Unit> text, std::size_t from) {
    const std::size_t feed = text.find(line_feed<Unit>, from);
    return feed == npos ? text.size() : feed + 1;
}

template <typename Unit> std::size_t line_start(std::basic_string_view<Unit> text, std::size_t at) {
    const std::size_t feed = at == 0 ? npos : text.rfind(line_feed<Unit>, at - 1);
    return feed == npos ? 0 : feed + 1;
}

template <typename Unit>
std::int64_t feeds_in(std::basic_string_view<Unit> text, std::size_t from, std::size_t to) {
    return static_cast<std::int64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                text.begin() + static_cast<std::ptrdiff_t>(to),
                                                line_feed<Unit>));
}

// Lines in a non-empty range that begins at a line start and ends at a line end or the text's.
template <typename Unit>
std::int64_t lines_in(std::basic_string_view<Unit> text, std::size_t from, std::size_t to) {
    return feeds_in(text, from, to) + (text[to - 1] == line_feed<Unit> ? 0 : 1);
}

// A run of whole old lines that the occurrences change, and the new lines that take their place.
// It ends where the new text ends a line too, so the lines after it are the same in both.
struct Change {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::int64_t old_lines = 0;
    std::int64_t new_lines = 0;
};

template <typename Unit> struct ChangeScan {
    DiffText<Unit> diff;
    Scan<Unit> scan;
    std::size_t next; // the next occurrence, or npos
};

// Starts at `from`, a line start that no occurrence overlaps: the changes found from there are
// those of a scan of the whole text.
template <typename Unit>
void change_scan_start(ChangeScan<Unit>& changes, const DiffText<Unit>& diff, std::size_t from) {
    changes.diff = diff;
    scan_start(changes.scan, diff.text, diff.find, from, diff.words);
    changes.next = scan_next(changes.scan);
}

template <typename Unit> bool next_change(ChangeScan<Unit>& changes, Change& change) {
    const std::basic_string_view<Unit> text = changes.diff.text;
    const std::size_t find = changes.diff.find.size();
    const std::basic_string_view<Unit> replacement = changes.diff.replacement;
    if (changes.next == npos)
        return false;
    change.begin = line_start(text, changes.next);
    change.end = change.begin;
    std::size_t last_end = 0; // the end of the last occurrence in the change
    std::int64_t occurrences = 0;
    const auto take_occurrence = [&] {
        last_end = changes.next + find;
        change.end = std::max(change.end, line_end(text, last_end - 1));
        ++occurrences;
        changes.next = scan_next(changes.scan);
    };
    take_occurrence();
    for (;;) {
        // Occurrences in the change's lines, or in the line right after it: changed lines that
        // follow each other are one change, removed lines first, as diff shows them.
        while (changes.next != npos &&
               (changes.next < change.end || line_start(text, changes.next) == change.end))
            take_occurrence();
        // A replacement that ends without a line feed, where the old text had one, joins the
        // next line in.
        if (change.end == text.size() || last_end != change.end ||
            replacement.back() == line_feed<Unit>)
            break;
        change.end = line_end(text, change.end);
    }
    const std::int64_t feeds = feeds_in(text, change.begin, change.end);
    const std::int64_t find_feeds = feeds_in(changes.diff.find, 0, find);
    const std::int64_t replacement_feeds = feeds_in(replacement, 0, replacement.size());
    const Unit new_last = last_end == change.end ? replacement.back() : text[change.end - 1];
    change.old_lines = feeds + (text[change.end - 1] == line_feed<Unit> ? 0 : 1);
    change.new_lines = feeds + occurrences * (replacement_feeds - find_feeds) +
                       (new_last == line_feed<Unit> ? 0 : 1);
    return true;
}

// Lines of context and changes: old lines [begin, end), the first of them numbered `old_line`.
struct Hunk {
    std::size_t begin;
    std::size_t end;
    std::size_t first_change; // where the first change begins, to find the changes again
    std::int64_t old_line;
    std::int64_t new_line;
    std::int64_t old_count;
    std::int64_t new_count;
};

// Where `count` lines before `at` (a line start) begin, but never before `floor`; `count` is set
// to the lines gone back.
template <typename Unit>
std::size_t lines_back(std::basic_string_view<Unit> text, std::size_t at, std::size_t floor,
                       std::int64_t& count) {
    std::int64_t went = 0;
    while (went < count && at > floor) {
        at = std::max(floor, line_start(text, at - 1));
        ++went;
    }
    count = went;
    return at;
}

template <typename Unit>
std::size_t lines_forward(std::basic_string_view<Unit> text, std::size_t at, std::int64_t& count) {
    std::int64_t went = 0;
    while (went < count && at < text.size()) {
        at = line_end(text, at);
        ++went;
    }
    count = went;
    return at;
}

// Calls `visit` with each hunk in order, until it returns false. Changes closer than twice the
// context share a hunk, as their contexts meet.
template <typename Unit, typename Visit>
void for_each_hunk(const DiffText<Unit>& diff, std::int64_t first_line, Visit visit) {
    const std::basic_string_view<Unit> text = diff.text;
    ChangeScan<Unit> changes;
    change_scan_start(changes, diff, 0);
    Change change;
    if (!next_change(changes, change))
        return;
    std::size_t counted = 0; // the line feeds before here are counted in `line`
    std::int64_t line = first_line;
    const auto line_at = [&](std::size_t at) {
        line += feeds_in(text, counted, at);
        counted = at;
        return line;
    };
    std::size_t floor = 0;  // the end of the hunk before
    std::int64_t delta = 0; // new lines less old lines, before the hunk at hand
    for (bool more = true; more;) {
        std::int64_t change_line = line_at(change.begin);
        std::int64_t before = context_lines;
        Hunk hunk{};
        hunk.first_change = change.begin;
        hunk.begin = lines_back(text, change.begin, floor, before);
        hunk.old_line = change_line - before;
        hunk.new_line = hunk.old_line + delta;
        hunk.old_count = before;
        hunk.new_count = before;
        std::size_t last_end;
        for (;;) {
            hunk.old_count += change.old_lines;
            hunk.new_count += change.new_lines;
            delta += change.new_lines - change.old_lines;
            const std::int64_t end_line = change_line + change.old_lines;
            last_end = change.end;
            if (!next_change(changes, change)) {
                more = false;
                break;
            }
            change_line = line_at(change.begin);
            const std::int64_t gap = change_line - end_line;
            if (gap > 2 * context_lines)
                break;
            hunk.old_count += gap;
            hunk.new_count += gap;
        }
        std::int64_t after = context_lines;
        hunk.end = lines_forward(text, last_end, after);
        hunk.old_count += after;
        hunk.new_count += after;
        floor = hunk.end;
        if (!visit(hunk))
            return;
    }
}

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_of(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size());
    utf8_append_units(bytes, units, true);
    return bytes;
}

std::string bytes_of(std::string_view units) {
    return std::string(units);
}

std::string bytes_of(std::u16string_view units) {
    return utf8_of(units);
}

// For a console that takes text: each control other than TAB and CR as "?" (CR is decided where
// the line ends), and in UTF-8 each C1 control too.
std::string console_safe_text(std::string_view bytes, bool utf8) {
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (utf8 && byte == 0xC2 && i + 1 < bytes.size() &&
            static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
            shown += '?';
            ++i;
        } else if ((byte < 0x20 && byte != '\t' && byte != '\r') || byte == 0x7F) {
            shown += '?';
        } else {
            shown += bytes[i];
        }
    }
    return shown;
}

// Writes the lines of a diff, gathering its bytes and handing them on in large pieces.
template <typename Unit> struct LineWriter {
    const DiffStyle& style;
    const PieceSink& sink;
    std::string out;
    char sign = ' ';
    const char* colour = nullptr; // of the lines now written, or none
    bool open = false;            // a line has begun and not ended
    std::size_t line_begin = 0;   // where in `out` the open line's content begins

    // What ends the diff's own lines, and on a console every line.
    std::string_view own_line_end() const { return style.console ? "\r\n" : "\n"; }

    void flush() {
        if (!out.empty())
            sink(out);
        out.clear();
    }

    void start(char line_sign, const char* line_colour) {
        sign = line_sign;
        colour = style.colour ? line_colour : nullptr;
    }

    void shown(std::basic_string_view<Unit> units) {
        const std::string bytes = bytes_of(units);
        if (style.terminal)
            out += terminal_safe_text(bytes, true);
        else if (style.console)
            out += console_safe_text(bytes, sizeof(Unit) == 2);
        else
            out += bytes;
    }

    // On a console, the open line's CRs show as "?", but for one that ends it (`ending`).
    void console_line_done(bool ending) {
        if (!style.console)
            return;
        if (ending && out.size() > line_begin && out.back() == '\r')
            out.pop_back();
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(line_begin), out.end(), '\r', '?');
    }

    // Adds content to the lines, a line feed ending each one; `marked` is replaced text.
    void piece(std::basic_string_view<Unit> units, bool marked) {
        while (!units.empty()) {
            if (!open) {
                if (colour != nullptr)
                    out += colour;
                out += sign;
                open = true;
                line_begin = out.size();
            }
            const std::size_t feed = units.find(line_feed<Unit>);
            const std::basic_string_view<Unit> part = units.substr(0, feed);
            if (!part.empty()) {
                if (marked && style.colour)
                    out += reverse;
                shown(part);
                if (marked && style.colour)
                    out += reverse_off;
            }
            if (feed == npos)
                return;
            console_line_done(true);
            if (colour != nullptr)
                out += reset;
            out += own_line_end();
            open = false;
            units.remove_prefix(feed + 1);
            if (out.size() >= (1 << 16))
                flush();
        }
    }

    // Ends a line that the file ends without a line feed.
    void end_of_file() {
        if (!open)
            return;
        console_line_done(false);
        if (colour != nullptr)
            out += reset;
        out += own_line_end();
        out += "\\ No newline at end of file";
        out += own_line_end();
        open = false;
    }
};

std::string range_text(std::int64_t line, std::int64_t count) {
    return std::to_string(line) + (count == 1 ? "" : "," + std::to_string(count));
}

// The lines of [from, to) as written by `writer`, the occurrences in it replaced when `new_side`
// is set and marked on both sides.
template <typename Unit>
void write_side(LineWriter<Unit>& writer, const DiffText<Unit>& diff, std::size_t from,
                std::size_t to, bool new_side) {
    const std::basic_string_view<Unit> text = diff.text;
    // The whole text is scanned, so that a word's neighbours are its own; no occurrence of the
    // change's lines passes `to`.
    Scan<Unit> scan;
    scan_start(scan, text, diff.find, from, diff.words);
    for (std::size_t at = scan_next(scan); at != npos && at < to; at = scan_next(scan)) {
        writer.piece(text.substr(from, at - from), false);
        writer.piece(new_side ? diff.replacement : diff.find, true);
        from = at + diff.find.size();
    }
    writer.piece(text.substr(from, to - from), false);
    const bool ends_line = new_side && from == to ? diff.replacement.back() == line_feed<Unit>
                                                  : text[to - 1] == line_feed<Unit>;
    if (to == text.size() && !ends_line)
        writer.end_of_file();
}

// The hunk's lines, after its head line where `with_head` is set.
template <typename Unit>
void write_hunk(LineWriter<Unit>& writer, const DiffText<Unit>& diff, const Hunk& hunk,
                bool with_head = true) {
    const std::string head = "@@ -" + range_text(hunk.old_line, hunk.old_count) + " +" +
                             range_text(hunk.new_line, hunk.new_count) + " @@";
    if (with_head) {
        writer.out += writer.style.colour ? cyan + head + reset : head;
        writer.out += writer.own_line_end();
    }
    const std::basic_string_view<Unit> text = diff.text;
    const auto context = [&](std::size_t from, std::size_t to) {
        if (from == to)
            return;
        writer.start(' ', nullptr);
        writer.piece(text.substr(from, to - from), false);
        if (to == text.size())
            writer.end_of_file();
    };
    ChangeScan<Unit> changes;
    change_scan_start(changes, diff, hunk.first_change);
    std::size_t at = hunk.begin;
    for (Change change; at < hunk.end && next_change(changes, change) && change.begin < hunk.end;
         at = change.end) {
        context(at, change.begin);
        writer.start('-', red);
        write_side(writer, diff, change.begin, change.end, false);
        writer.start('+', green);
        write_side(writer, diff, change.begin, change.end, true);
    }
    context(at, hunk.end);
}

// True when a hunk of the diff holds a zero unit; `changed` tells whether any line changes.
template <typename Unit>
bool binary_diff(const DiffText<Unit>& diff, std::int64_t first_line, bool& changed) {
    changed = false;
    bool binary = false;
    for_each_hunk(diff, first_line, [&](const Hunk& hunk) {
        changed = true;
        binary = std::find(diff.text.begin() + static_cast<std::ptrdiff_t>(hunk.begin),
                           diff.text.begin() + static_cast<std::ptrdiff_t>(hunk.end),
                           Unit(0)) != diff.text.begin() + static_cast<std::ptrdiff_t>(hunk.end);
        return !binary;
    });
    return binary;
}

template <typename Unit>
bool diff_hunks_units(std::basic_string_view<Unit> text, std::int64_t first_line,
                      std::basic_string_view<Unit> find, std::basic_string_view<Unit> replacement,
                      const HunkSink& sink, const ScanRules& words) {
    if (find.empty() || replacement.empty() || find == replacement)
        return true; // no line changes
    const DiffText<Unit> diff{text, find, replacement, {words.whole_words, words.word_floor}};
    bool changed = false;
    if (binary_diff(diff, first_line, changed))
        return false;
    std::string lines;
    const DiffStyle style{};
    const PieceSink gather = [&lines](std::string_view bytes) {
        lines.append(bytes);
        return true;
    };
    LineWriter<Unit> writer{style, gather, {}};
    for_each_hunk(diff, first_line, [&](const Hunk& hunk) {
        lines.clear();
        write_hunk(writer, diff, hunk, false);
        writer.flush();
        return sink(DiffHunk{hunk.old_line, hunk.old_count, hunk.new_line, hunk.new_count, lines});
    });
    return true;
}

template <typename Unit>
void write_diff_units(std::string_view path, std::basic_string_view<Unit> text,
                      std::int64_t first_line, std::basic_string_view<Unit> find,
                      std::basic_string_view<Unit> replacement, bool preview,
                      const DiffStyle& style, const PieceSink& sink, const ScanRules& words) {
    if (find.empty() || replacement.empty() || find == replacement)
        return; // no line changes
    const DiffText<Unit> diff{text, find, replacement, {words.whole_words, words.word_floor}};
    bool changed = false;
    const bool binary = binary_diff(diff, first_line, changed);
    if (!changed)
        return;
    std::string shown_path = diff_path(path);
    if (style.terminal)
        shown_path = terminal_safe_text(shown_path);
    if (style.console && sizeof(Unit) == 2)
        shown_path = utf8_of(to_wide(shown_path));
    LineWriter<Unit> writer{style, sink, {}};
    if (binary) {
        writer.out = "Binary file " + shown_path + (preview ? " would change" : " changed");
        writer.out += writer.own_line_end();
        writer.flush();
        return;
    }
    const std::string tag = sizeof(Unit) == 2 ? "\t(UTF-16)" : "";
    for (const char* head : {"--- ", "+++ "}) {
        const std::string line = head + shown_path + tag;
        writer.out += style.colour ? bold + line + reset : line;
        writer.out += writer.own_line_end();
    }
    for_each_hunk(diff, first_line, [&](const Hunk& hunk) {
        write_hunk(writer, diff, hunk);
        return true;
    });
    writer.flush();
}

// C-quoting, with the escapes GNU patch reads back.
std::string c_quoted(std::string_view path) {
    std::string quoted = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const char* named = nullptr;
        switch (c) {
        case '"':
            named = "\\\"";
            break;
        case '\\':
            named = "\\\\";
            break;
        case '\a':
            named = "\\a";
            break;
        case '\b':
            named = "\\b";
            break;
        case '\f':
            named = "\\f";
            break;
        case '\n':
            named = "\\n";
            break;
        case '\r':
            named = "\\r";
            break;
        case '\t':
            named = "\\t";
            break;
        case '\v':
            named = "\\v";
            break;
        default:
            break;
        }
        if (named != nullptr) {
            quoted += named;
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += '\\';
            quoted += static_cast<char>('0' + (byte >> 6));
            quoted += static_cast<char>('0' + ((byte >> 3) & 7));
            quoted += static_cast<char>('0' + (byte & 7));
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace

std::string diff_path(std::string_view path) {
    if (path.find_first_of(" \"\\") == npos && std::none_of(path.begin(), path.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        }))
        return std::string(path);
    return c_quoted(path);
}

std::string diff_result_path(std::string_view path) {
    // Where "\\" separates folder names (Win32), it is no part of a name, and stays; so does the
    // ":" of a drive there.
    const bool backslash_separates = is_path_separator(u'\\');
    const auto plain = [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '+' || c == '/' ||
               ((c == '\\' || c == ':') && backslash_separates);
    };
    if (!path.empty() && std::all_of(path.begin(), path.end(), plain) && path[0] != '-' &&
        path[0] != '+' && path[0] != '\\' && (path[0] < '0' || path[0] > '9'))
        return std::string(path);
    return c_quoted(path);
}

void write_diff(std::string_view path, std::string_view text, std::int64_t first_line,
                std::string_view find, std::string_view replacement, bool preview,
                const DiffStyle& style, const PieceSink& sink, const ScanRules& words) {
    write_diff_units(path, text, first_line, find, replacement, preview, style, sink, words);
}

void write_diff(std::string_view path, std::u16string_view text, std::int64_t first_line,
                std::u16string_view find, std::u16string_view replacement, bool preview,
                const DiffStyle& style, const PieceSink& sink, const ScanRules& words) {
    write_diff_units(path, text, first_line, find, replacement, preview, style, sink, words);
}

bool diff_hunks(std::string_view text, std::int64_t first_line, std::string_view find,
                std::string_view replacement, const HunkSink& sink, const ScanRules& words) {
    return diff_hunks_units(text, first_line, find, replacement, sink, words);
}

bool diff_hunks(std::u16string_view text, std::int64_t first_line, std::u16string_view find,
                std::u16string_view replacement, const HunkSink& sink, const ScanRules& words) {
    return diff_hunks_units(text, first_line, find, replacement, sink, words);
}
