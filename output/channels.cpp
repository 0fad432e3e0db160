#include "output/channels.h"

#include "platform/channels.h"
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

// Writes the bytes out, and settles the record lines that end in them: out, or lost.
void send(std::string_view bytes) {
    Stream& out = stream();
    const std::uint64_t reached = out.offered + stdout_write(bytes);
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
// records, or null.
void put(std::string_view bytes, const std::string* record) {
    static const bool terminal = stdout_is_console();
    Stream& out = stream();
    std::string& lines = gathered();
    if (!terminal && lines.size() + bytes.size() > gathered_capacity)
        flush_gathered();
    if (terminal || bytes.size() > gathered_capacity) {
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

void stdout_write_text(std::string_view bytes) {
    const std::lock_guard<std::mutex> held(output_lock());
    put(bytes, nullptr);
}

void stdout_write_line(std::string_view text) {
    const std::string line = line_of(text);
    const std::lock_guard<std::mutex> held(output_lock());
    put(line, nullptr);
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
    std::string line = "pellomarch: ";
    line += stderr_acts_on_controls() ? terminal_safe_text(text) : std::string(text);
    line += line_end;
    const std::lock_guard<std::mutex> held(output_lock());
    flush_gathered();
    stderr_write(line);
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
