#include "platform/channels.h"

#include "platform/code_page.h"
#include "platform/win32_call.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

HANDLE output_handle = INVALID_HANDLE_VALUE;
HANDLE error_handle = INVALID_HANDLE_VALUE;
// One of the two handles above, not a separate one, so it needs no closing of its own.
HANDLE console_handle = INVALID_HANDLE_VALUE;
bool output_is_console = false;
bool error_is_console = false;

// The mode found at start-up, kept for restore_console_mode.
DWORD console_mode = 0;

constexpr WORD grey_on_black = 7;

void restore_console_mode() {
    win32_call([] { return SetConsoleMode(console_handle, console_mode); });
}

// The first error that a write to standard output met, or 0.
DWORD stdout_error = 0;

// UTF-8 bytes as UTF-16 units; empty where the platform refuses them.
std::u16string utf8_decode(std::string_view bytes) {
    if (bytes.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(bytes.size());
    const auto [needed, sized] = win32_call(
        [&] { return MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, nullptr, 0); });
    if (!sized || needed <= 0)
        return {};
    std::u16string units(static_cast<std::size_t>(needed), u'\0');
    const auto [filled, ok] = win32_call([&] {
        return MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length,
                                   reinterpret_cast<wchar_t*>(units.data()), needed);
    });
    return ok && filled == needed ? units : std::u16string();
}

// A console shows its own code page (the OEM one), not the ANSI code page of the text: it gets the
// text's UTF-16 units, decoded from the ANSI code page or, for `utf8` text, from UTF-8. Anything
// else gets the bytes. False when a write fails.
bool write_all(HANDLE handle, bool console, std::string_view bytes, bool utf8 = false) {
    if (bytes.empty())
        return true;
    if (std::u16string units = !console ? std::u16string()
                               : utf8   ? utf8_decode(bytes)
                                        : code_page_decode(bytes);
        !units.empty()) {
        // A C1 control (a byte the code page leaves undefined decodes to one) acts on no
        // console as text: it shows as "?", as the other controls are shown by the callers.
        for (char16_t& unit : units)
            if (unit >= 0x80 && unit < 0xA0)
                unit = u'?';
        for (std::size_t done = 0; done < units.size();) {
            constexpr std::size_t piece = 16384; // small enough for any console's buffer
            const DWORD asked = static_cast<DWORD>(std::min(piece, units.size() - done));
            DWORD wrote = 0;
            const auto [ok, clear] = win32_call([&] {
                return WriteConsoleW(handle, as_wchar(units.data() + done), asked, &wrote, nullptr);
            });
            if (!ok || !clear || wrote == 0)
                return false;
            done += wrote;
        }
        return true;
    }
    DWORD written = 0;
    const auto [ok, clear] = win32_call([&] {
        return WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    });
    return ok && clear && written == bytes.size();
}

} // namespace

const char line_end[] = "\r\n";

void channels_start() {
    output_handle = win32_call([] { return GetStdHandle(STD_OUTPUT_HANDLE); }).value;
    error_handle = win32_call([] { return GetStdHandle(STD_ERROR_HANDLE); }).value;
    DWORD mode = 0;
    output_is_console = win32_call([&] { return GetConsoleMode(output_handle, &mode); }).value;
    error_is_console = win32_call([&] { return GetConsoleMode(error_handle, &mode); }).value;
    // When neither stream is a console this still holds the error handle. Reading its mode then
    // fails, so no mode is changed and no restore is registered.
    console_handle = output_is_console ? output_handle : error_handle;
    // The console is shared with the shell, so its mode is put back at the end.
    if (win32_call([] { return GetConsoleMode(console_handle, &console_mode); }).value &&
        std::atexit(restore_console_mode) == 0)
        win32_call([] {
            // This replaces the whole mode: processed output keeps CR LF working as a line end,
            // and flags not named here, such as virtual terminal processing, are turned off.
            return SetConsoleMode(console_handle,
                                  ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
        });
}

bool stdout_is_console() {
    return output_is_console;
}

// False makes stdout_write_line pass its text on without terminal_safe_text.
bool stdout_acts_on_controls() {
    return false;
}

bool stdout_takes_colour() {
    return false;
}

bool stderr_acts_on_controls() {
    return false;
}

std::size_t stdout_write(std::string_view bytes) {
    if (write_all(output_handle, output_is_console, bytes))
        return bytes.size();
    if (stdout_error == 0)
        stdout_error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    return 0; // what a failed write sent on is not told apart: every byte of it counts as lost
}

void stdout_write_utf8(std::string_view bytes) {
    if (!write_all(output_handle, output_is_console, bytes, true) && stdout_error == 0)
        stdout_error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
}

bool stdout_takes_text() {
    return output_is_console;
}

bool stdout_failed(std::string& reason) {
    if (stdout_error == 0)
        return false;
    switch (stdout_error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        reason = "the disk is full";
        break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        reason = "the pipe was closed";
        break;
    default:
        reason = "error " + std::to_string(stdout_error);
    }
    return true;
}

void stderr_write(std::string_view bytes) {
    write_all(error_handle, error_is_console, bytes);
}

namespace {

// The units of the status line shown, for its erasing; 0 when none is.
std::size_t status_units = 0;

// Writes the units at the start of the cursor's row, blanks over the rest of what stood there,
// and leaves the cursor at the row's start: the console's own processing of CR moves it.
void status_put(std::u16string units) {
    const std::size_t length = units.size();
    if (status_units > length)
        units.append(status_units - length, u' ');
    units.insert(units.begin(), u'\r');
    units += u'\r';
    DWORD wrote = 0;
    win32_call([&] {
        return WriteConsoleW(error_handle, as_wchar(units.data()), static_cast<DWORD>(units.size()),
                             &wrote, nullptr);
    });
    status_units = length;
}

} // namespace

bool stderr_takes_status_line() {
    return error_is_console;
}

std::int32_t stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const auto [got, ok] =
        win32_call([&] { return GetConsoleScreenBufferInfo(error_handle, &info); });
    if (!got || !ok || info.srWindow.Right < info.srWindow.Left)
        return 80;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool stdout_shares_status_terminal() {
    return output_is_console && error_is_console;
}

void status_write(std::string_view text) {
    status_put(code_page_decode(text));
}

void status_clear() {
    status_put(u"");
}

// On failure the caller's geometry is left untouched. The size is that of the whole buffer, not of
// the visible window.
bool console_geometry(ConsoleGeometry& geometry) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const auto [got, ok] =
        win32_call([&] { return GetConsoleScreenBufferInfo(console_handle, &info); });
    if (!got || !ok)
        return false;
    geometry.width = info.dwSize.X;
    geometry.height = info.dwSize.Y;
    geometry.column = info.dwCursorPosition.X;
    geometry.row = info.dwCursorPosition.Y;
    return true;
}

// The units must fit in the row from `column` on; screen_write_line cuts its text to that room
// beforehand.
void console_write_cells(std::u16string_view units, std::int32_t column, std::int32_t row) {
    if (units.empty())
        return;
    std::vector<CHAR_INFO> cells(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        cells[i].Char.UnicodeChar = static_cast<wchar_t>(units[i]);
        cells[i].Attributes = grey_on_black;
    }
    const SHORT count = static_cast<SHORT>(units.size());
    // The region's edges are inclusive, hence the - 1: three units from column 2 cover columns 2
    // to 4.
    SMALL_RECT region{static_cast<SHORT>(column), static_cast<SHORT>(row),
                      static_cast<SHORT>(column + count - 1), static_cast<SHORT>(row)};
    win32_call([&] {
        return WriteConsoleOutputW(console_handle, cells.data(), COORD{count, 1}, COORD{0, 0},
                                   &region);
    });
}

void console_scroll_up() {
    ConsoleGeometry screen{};
    if (!console_geometry(screen))
        return;
    // The block starts at row 1 and lands at the origin: with a height of 3, rows 1 and 2 move to
    // 0 and 1, and row 2 takes the fill.
    const SMALL_RECT moved{0, 1, static_cast<SHORT>(screen.width - 1),
                           static_cast<SHORT>(screen.height - 1)};
    CHAR_INFO fill{};
    fill.Char.UnicodeChar = L' ';
    fill.Attributes = grey_on_black;
    win32_call([&] {
        return ScrollConsoleScreenBufferW(console_handle, &moved, nullptr, COORD{0, 0}, &fill);
    });
}

// Positions are zero-based buffer cells, as console_geometry reports them, and must fit a SHORT.
void console_move_cursor(std::int32_t column, std::int32_t row) {
    win32_call([&] {
        return SetConsoleCursorPosition(console_handle,
                                        COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)});
    });
}
