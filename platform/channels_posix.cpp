#include "platform/channels.h"

#include "platform/code_page.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A terminal has no readable cursor, so the channel keeps its own: the column it has written to
// and a row that only ever grows. The terminal scrolls by itself at the bottom.
int console_descriptor = -1;
bool control_sequences = false; // cursor movement
bool colour_sequences = false;
std::int32_t cursor_column = 0;
std::int32_t cursor_row = 0;

// Writes what the descriptor takes without waiting, PIPE_BUF bytes at a time; returns how many
// bytes went out.
std::size_t write_without_waiting(int descriptor, std::string_view bytes) {
    std::size_t sent = 0;
    pollfd ready{descriptor, POLLOUT, 0};
    while (sent < bytes.size() && ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLOUT) != 0) {
        const ssize_t done = ::write(descriptor, bytes.data() + sent,
                                     std::min<std::size_t>(bytes.size() - sent, PIPE_BUF));
        if (done <= 0)
            break;
        sent += static_cast<std::size_t>(done);
    }
    return sent;
}

// The first error that a write to standard output met, or 0; `gave_up_error` where a second
// signal ended the wait for its reader. `stdout_closed_at_start`: it was closed when the process
// started, and nothing written there goes out.
std::atomic<int> stdout_error = 0;
constexpr int gave_up_error = -1;
bool stdout_closed_at_start = false;

// True when writes to the descriptor can wait for a reader: a pipe, a socket, a terminal.
bool may_wait_for_reader(int descriptor) {
    struct stat facts {};
    return ::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode);
}

// Writes the bytes and returns how many went out: all of them, unless a write fails (errno set)
// or the process is asked twice to end. To an output that may wait for its reader, the write
// waits for it as long as it takes, also once a signal has asked the process to end, so that the
// lines of the files done reach a slow reader (a pager); a second signal, whichever of the
// threads it reached, ends the wait: what the descriptor then takes at once goes out, and
// `gave_up` is set.
std::size_t write_all(int descriptor, std::string_view bytes, bool& gave_up) {
    static const bool waits[3] = {false, may_wait_for_reader(1), may_wait_for_reader(2)};
    const bool pieces = descriptor >= 0 && descriptor < 3 && waits[descriptor];
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::string_view rest = bytes.substr(sent);
        if (termination_insisted()) {
            sent += write_without_waiting(descriptor, rest);
            gave_up = sent < bytes.size();
            return sent;
        }
        std::size_t count = rest.size();
        if (pieces) {
            pollfd ready{descriptor, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, 50);
            if (polled < 0 && errno != EINTR)
                return sent;
            if (polled <= 0)
                continue;
            if ((ready.revents & POLLOUT) == 0) {
                errno = EPIPE; // the reader is gone
                return sent;
            }
            count = std::min<std::size_t>(count, PIPE_BUF);
        }
        const ssize_t done = ::write(descriptor, rest.data(), count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor that is full: wait until it takes bytes again.
            pollfd ready{descriptor, POLLOUT, 0};
            if (::poll(&ready, 1, 50) >= 0 || errno == EINTR)
                continue;
            return sent;
        }
        if (done == 0)
            errno = EIO;
        if (done <= 0)
            return sent;
        sent += static_cast<std::size_t>(done);
    }
    return sent;
}

void move_to(std::int32_t column, std::int32_t row) {
    std::string bytes;
    for (; cursor_row < row; ++cursor_row) {
        bytes += "\r\n";
        cursor_column = 0;
    }
    if (column != cursor_column) {
        bytes += "\r";
        if (column > 0 && control_sequences)
            bytes += "\x1b[" + std::to_string(column) + "C";
        else
            bytes.append(static_cast<std::size_t>(column), ' ');
        cursor_column = column;
    }
    bool gave_up = false;
    write_all(console_descriptor, bytes, gave_up);
}

} // namespace

const char line_end[] = "\n";

void channels_start() {
    stdout_closed_at_start = process_stdout_was_closed();
    if (::isatty(1))
        console_descriptor = 1;
    else if (::isatty(2))
        console_descriptor = 2;
    const char* term = std::getenv("TERM");
    control_sequences = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    // NO_COLOR set and not empty asks for no colour; the cursor still moves.
    const char* no_colour = std::getenv("NO_COLOR");
    colour_sequences = control_sequences && (no_colour == nullptr || *no_colour == '\0');
}

bool stdout_is_console() {
    return console_descriptor == 1;
}

bool stdout_acts_on_controls() {
    return stdout_is_console();
}

bool stdout_takes_colour() {
    return console_descriptor == 1 && colour_sequences;
}

bool stderr_acts_on_controls() {
    static const bool terminal = ::isatty(2) != 0;
    return terminal;
}

std::size_t stdout_write(std::string_view bytes) {
    if (stdout_closed_at_start)
        return 0;
    bool gave_up = false;
    const std::size_t sent = write_all(1, bytes, gave_up);
    if (sent < bytes.size()) {
        int none = 0;
        stdout_error.compare_exchange_strong(none, gave_up ? gave_up_error : errno);
    }
    if (console_descriptor == 1 && bytes.ends_with('\n'))
        cursor_column = 0;
    return sent;
}

void stdout_write_utf8(std::string_view bytes) {
    stdout_write(bytes);
}

bool stdout_takes_text() {
    return false;
}

bool stdout_failed(std::string& reason) {
    if (stdout_closed_at_start) {
        reason = "it was closed at start";
        return true;
    }
    if (stdout_error == 0)
        return false;
    if (stdout_error == gave_up_error) {
        reason = "a second signal ended the wait for its reader";
        return true;
    }
    reason = std::strerror(stdout_error);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return true;
}

void stderr_write(std::string_view bytes) {
    bool gave_up = false;
    write_all(2, bytes, gave_up);
}

bool stderr_takes_status_line() {
    return stderr_acts_on_controls() && control_sequences;
}

std::int32_t stderr_columns() {
    winsize size{};
    return ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

bool stdout_shares_status_terminal() {
    struct stat output {};
    struct stat error {};
    return ::isatty(1) && ::isatty(2) && ::fstat(1, &output) == 0 && ::fstat(2, &error) == 0 &&
           output.st_rdev == error.st_rdev;
}

void status_write(std::string_view text) {
    std::string bytes = "\r";
    bytes += text;
    bytes += "\x1b[K"; // the rest of the row, where a longer line stood
    bool gave_up = false;
    write_all(2, bytes, gave_up);
}

void status_clear() {
    bool gave_up = false;
    write_all(2, "\r\x1b[K", gave_up);
}

bool console_geometry(ConsoleGeometry& geometry) {
    if (console_descriptor < 0)
        return false;
    winsize size{};
    const bool known = ::ioctl(console_descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    geometry.width = known ? size.ws_col : 80;
    geometry.height = INT32_MAX;
    geometry.column = cursor_column;
    geometry.row = cursor_row;
    return true;
}

void console_write_cells(std::u16string_view units, std::int32_t column, std::int32_t row) {
    if (console_descriptor < 0)
        return;
    move_to(column, row);
    std::string bytes = colour_sequences ? "\x1b[37;40m" : "";
    bytes += code_page_encode(units);
    if (colour_sequences)
        bytes += "\x1b[0m";
    bool gave_up = false;
    write_all(console_descriptor, bytes, gave_up);
    cursor_column += static_cast<std::int32_t>(units.size());
}

void console_scroll_up() {} // never asked for: the row never reaches the height

void console_move_cursor(std::int32_t column, std::int32_t row) {
    if (console_descriptor >= 0)
        move_to(column, row);
}
