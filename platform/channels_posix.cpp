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

// Writes what the descriptor takes without waiting, PIPE_BUF bytes at a time: once the process is
// to end, an output that nobody reads must not hold it.
void write_without_waiting(int descriptor, std::string_view bytes) {
    pollfd ready{descriptor, POLLOUT, 0};
    while (!bytes.empty() && ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLOUT) != 0) {
        const ssize_t done =
            ::write(descriptor, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (done <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

// The first error that a write to standard output met, or 0.
std::atomic<int> stdout_error = 0;

// True when writes to the descriptor can wait for a reader: a pipe, a socket, a terminal.
bool may_wait_for_reader(int descriptor) {
    struct stat facts {};
    return ::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode);
}

// Writes all bytes; false, with errno set, when a write fails. To an output that may wait for its
// reader, the write waits only as long as no signal has asked the process to end, whichever of
// its threads the signal reached: it takes what the descriptor says it can take at once.
bool write_all(int descriptor, std::string_view bytes) {
    static const bool waits[3] = {false, may_wait_for_reader(1), may_wait_for_reader(2)};
    const bool pieces = descriptor >= 0 && descriptor < 3 && waits[descriptor];
    while (!bytes.empty()) {
        if (termination_requested()) {
            write_without_waiting(descriptor, bytes);
            return true;
        }
        std::size_t count = bytes.size();
        if (pieces) {
            pollfd ready{descriptor, POLLOUT, 0};
            const int polled = ::poll(&ready, 1, 50);
            if (polled < 0 && errno != EINTR)
                return false;
            if (polled <= 0)
                continue;
            if ((ready.revents & POLLOUT) == 0) {
                errno = EPIPE; // the reader is gone
                return false;
            }
            count = std::min<std::size_t>(count, PIPE_BUF);
        }
        const ssize_t done = ::write(descriptor, bytes.data(), count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor that is full: wait until it takes bytes again.
            pollfd ready{descriptor, POLLOUT, 0};
            if (::poll(&ready, 1, 50) >= 0 || errno == EINTR)
                continue;
            return false;
        }
        if (done == 0)
            errno = EIO;
        if (done <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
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
    write_all(console_descriptor, bytes);
}

} // namespace

const char line_end[] = "\n";

void channels_start() {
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

void stdout_write(std::string_view bytes) {
    if (!write_all(1, bytes)) {
        int none = 0;
        stdout_error.compare_exchange_strong(none, errno);
    }
    if (console_descriptor == 1 && bytes.ends_with('\n'))
        cursor_column = 0;
}

void stdout_write_utf8(std::string_view bytes) {
    stdout_write(bytes);
}

bool stdout_takes_text() {
    return false;
}

bool stdout_failed(std::string& reason) {
    if (stdout_error == 0)
        return false;
    reason = std::strerror(stdout_error);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return true;
}

void stderr_write(std::string_view bytes) {
    write_all(2, bytes);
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
    write_all(2, bytes);
}

void status_clear() {
    write_all(2, "\r\x1b[K");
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
    write_all(console_descriptor, bytes);
    cursor_column += static_cast<std::int32_t>(units.size());
}

void console_scroll_up() {} // never asked for: the row never reaches the height

void console_move_cursor(std::int32_t column, std::int32_t row) {
    if (console_descriptor >= 0)
        move_to(column, row);
}
