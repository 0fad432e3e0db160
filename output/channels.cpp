#include "output/channels.h"

#include "output/json.h"
#include "platform/channels.h"
#include "platform/code_page.h"
#include "platform/text.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Set when text has just filled the bottom row's last cell; the scroll it needs waits for the
// next character or line advance.
bool pending_scroll = false;

// Length of the valid shortest-form UTF-8 sequence at the start of `text` that encodes no control
// character, or 0.
std::size_t printable_sequence(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return lead >= 0x20 && lead < 0x7F ? 1 : 0;
    const std::size_t length = utf8_sequence_length(text);
    const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    return c1 ? 0 : length;
}

} // namespace

std::string terminal_safe_text(std::string_view text, bool keep_tabs) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = keep_tabs && text[0] == '\t' ? 1 : printable_sequence(text);
        if (length == 0) {
            shown += '?';
            // A C1 control is one character: its two bytes become one "?".
            const bool c1 = text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
                            static_cast<unsigned char>(text[1]) >= 0x80 &&
                            static_cast<unsigned char>(text[1]) < 0xA0;
            text.remove_prefix(c1 ? 2 : 1);
        } else {
            shown.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return shown;
}

namespace {

// Lines gathered for standard output when it is no terminal, in room taken once. Several threads
// may write lines; one lock keeps every line whole and in the order of the calls.
constexpr std::size_t gathered_capacity = 1 << 16;
// Files whose lost lines the line on standard error names; the rest are counted.
constexpr std::size_t lost_named = 20;

std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

std::string& gathered() {
    static std::string lines = [] {
        std::string room;
        room.reserve(gathered_capacity);
        return room;
    }();
    return lines;
}

// The status line on standard error's terminal, with the lock held: its text, whether it is
// shown, and whether the last bytes written to that terminal left a line unended (text that ends
// its own lines may end one in a later call), so that the status line waits until it ends.
std::string status_text;
bool status_shown = false;
bool status_waits = false;

// With the lock held: standard error's terminal is about to get a line.
void erase_status() {
    if (!status_shown)
        return;
    status_shown = false;
    status_clear();
}

// With the lock held: the line written to standard error's terminal ends with `last`; the status
// line, if any, stands below it again once it ends.
void restore_status(char last) {
    status_waits = last != '\n';
    if (!status_text.empty() && !status_shown && !status_waits) {
        status_write(status_text);
        status_shown = true;
    }
}

// The lines that record what was done to a file, until it is known whether they went out: where
// each ends in the stream of standard output, and the file's path. Only lines not yet written are
// kept, so no more than the gathered lines' worth.
struct RecordLine {
    std::uint64_t end;
    std::string path;
};

// With the lock held, like everything below.
struct Stream {
    std::uint64_t offered = 0; // bytes handed to the platform so far
    std::deque<RecordLine> unsent;
    std::int32_t lost = 0; // record lines that did not go out, and the first of their paths
    std::vector<std::string> lost_paths;
};

Stream& stream() {
    static Stream kept;
    return kept;
}

// Writes the bytes out (UTF-8 text to a console that takes text with `utf8`), and settles the
// record lines that end in them: out, or lost.
void send(std::string_view bytes, bool utf8 = false) {
    Stream& out = stream();
    std::uint64_t reached = out.offered;
    if (utf8) {
        stdout_write_utf8(bytes);
        reached += bytes.size();
    } else {
        reached += stdout_write(bytes);
    }
    out.offered += bytes.size();
    while (!out.unsent.empty() && out.unsent.front().end <= out.offered) {
        if (out.unsent.front().end > reached && out.lost++ < static_cast<std::int32_t>(lost_named))
            out.lost_paths.push_back(std::move(out.unsent.front().path));
        out.unsent.pop_front();
    }
}

void flush_gathered() {
    std::string& lines = gathered();
    if (lines.empty())
        return;
    send(lines);
    lines.clear();
}

// Writes the bytes, or gathers them; `record` is the path of the file that the line in them
// records, or null. On a terminal that standard error shares, the status line is erased first.
void put(std::string_view bytes, const std::string* record, bool utf8 = false) {
    static const bool terminal = stdout_is_console();
    Stream& out = stream();
    std::string& lines = gathered();
    if (!terminal && lines.size() + bytes.size() > gathered_capacity)
        flush_gathered();
    if (terminal) {
        static const bool shared = stdout_shares_status_terminal();
        if (shared && !bytes.empty())
            erase_status();
        if (record != nullptr)
            out.unsent.push_back({out.offered + bytes.size(), *record});
        send(bytes, utf8);
        if (shared && !bytes.empty())
            restore_status(bytes.back());
        return;
    }
    if (bytes.size() > gathered_capacity) {
        if (record != nullptr)
            out.unsent.push_back({out.offered + bytes.size(), *record});
        send(bytes);
        return;
    }
    lines.append(bytes); // within the room taken: no allocation
    if (record != nullptr)
        out.unsent.push_back({out.offered + lines.size(), *record});
}

std::string line_of(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(stdout_acts_on_controls() ? terminal_safe_text(text) : std::string(text));
    line.append(line_end);
    return line;
}

} // namespace

void stdout_write_text(std::string_view bytes, bool utf8) {
    const std::lock_guard<std::mutex> held(output_lock());
    put(bytes, nullptr, utf8);
}

void stdout_write_line(std::string_view text) {
    const std::string line = line_of(text);
    const std::lock_guard<std::mutex> held(output_lock());
    put(line, nullptr);
}

void stdout_write_record_bytes(std::string_view bytes, const std::string& path) {
    const std::lock_guard<std::mutex> held(output_lock());
    put(bytes, &path);
}

void stdout_write_record(std::string_view text, const std::string& path) {
    const std::string line = line_of(text);
    const std::lock_guard<std::mutex> held(output_lock());
    put(line, &path);
}

void stdout_flush() {
    const std::lock_guard<std::mutex> held(output_lock());
    flush_gathered();
}

std::int32_t lost_record_count() {
    const std::lock_guard<std::mutex> held(output_lock());
    flush_gathered();
    return stream().lost;
}

void error_write_line(std::string_view text) {
    error_write_line(text, json_output() ? json_note("note", text) : std::string());
}

void error_write_line(std::string_view text, std::string_view json_object) {
    std::string line = "pellomarch: ";
    line += stderr_acts_on_controls() ? terminal_safe_text(text) : std::string(text);
    line += line_end;
    std::string object;
    if (json_output() && !json_object.empty()) {
        object = json_object;
        object += '\n';
    }
    const std::lock_guard<std::mutex> held(output_lock());
    erase_status();
    gathered().append(object);
    flush_gathered();
    stderr_write(line);
    restore_status('\n');
}

namespace {

// The cells a character takes: two for the wide characters of East Asian scripts and emoji, a
// guess on the safe side for the characters from U+1100 on; a character of a surrogate pair
// counts once for each unit.
std::size_t cells_of(char16_t unit) {
    return unit >= 0x1100 && (unit < 0xD800 || unit >= 0xE000) ? 2 : 1;
}

// The text cut to `columns` cells, its start kept.
std::string cut_to_cells(std::string_view text, std::size_t columns) {
    const std::u16string units = code_page_decode(text);
    std::size_t used = 0;
    std::size_t end = 0;
    while (end < units.size() && used + cells_of(units[end]) <= columns)
        used += cells_of(units[end++]);
    if (end == units.size())
        return std::string(text);
    // A pair is never split.
    if (end > 0 && units[end - 1] >= 0xD800 && units[end - 1] < 0xDC00)
        --end;
    return code_page_encode(std::u16string_view(units).substr(0, end));
}

} // namespace

void status_line_show(std::string_view text) {
    const std::string safe(stderr_acts_on_controls() ? terminal_safe_text(text) : text);
    // The last column stays free: a line that fills the row may move the cursor to the next.
    const std::int32_t columns = stderr_columns();
    const std::string shown =
        cut_to_cells(safe, columns > 1 ? static_cast<std::size_t>(columns - 1) : 0);
    const std::lock_guard<std::mutex> held(output_lock());
    status_text = shown;
    if (status_waits || status_text.empty())
        return;
    status_shown = true;
    status_write(status_text);
}

void status_line_erase() {
    const std::lock_guard<std::mutex> held(output_lock());
    status_text.clear();
    erase_status();
}

bool report_lost_output() {
    const std::int32_t lost = lost_record_count();
    std::string reason;
    if (!stdout_failed(reason))
        return false;
    if (lost == 0) {
        error_write_line("standard output could not be written (" + reason +
                         "); the lines from there on were lost");
        return true;
    }
    std::string names;
    {
        const std::lock_guard<std::mutex> held(output_lock());
        for (const std::string& path : stream().lost_paths)
            names += (names.empty() ? "'" : ", '") + path + "'";
    }
    const std::int32_t unnamed = lost - static_cast<std::int32_t>(lost_named);
    error_write_line("the result lines of " + std::to_string(lost) +
                     (lost == 1 ? " file were" : " files were") +
                     " lost (standard output: " + reason + "): " + names +
                     (unnamed > 0 ? " and " + std::to_string(unnamed) + " more" : ""));
    return true;
}

void screen_write_line(std::u16string_view text) {
    ConsoleGeometry screen{};
    if (!console_geometry(screen) || screen.width <= 0 || screen.height <= 0)
        return;
    // A terminal narrowed since the last line may leave the column past the new width.
    std::int32_t column = screen.column < screen.width ? screen.column : 0;
    std::int32_t row = screen.row;
    if (!text.empty()) {
        while (!text.empty()) {
            if (pending_scroll) {
                pending_scroll = false;
                console_scroll_up();
            }
            const std::size_t room = static_cast<std::size_t>(screen.width - column);
            const std::size_t n = std::min(text.size(), room);
            console_write_cells(text.substr(0, n), column, row);
            text.remove_prefix(n);
            column += static_cast<std::int32_t>(n);
            if (column >= screen.width) {
                column = 0;
                if (row + 1 == screen.height)
                    pending_scroll = true;
                else
                    ++row;
            }
        }
        console_move_cursor(column, row);
        console_geometry(screen);
    }
    if (screen.row + 1 != screen.height) {
        console_move_cursor(0, screen.row + 1);
        return;
    }
    if (pending_scroll) {
        pending_scroll = false;
        console_scroll_up();
    }
    console_scroll_up();
    console_move_cursor(0, screen.row);
}

std::string number_text(std::int32_t n) {
    const std::string digits = std::to_string(n);
    return n >= 0 ? " " + digits : digits;
}
