#pragma once
// The two output channels: standard output as a byte stream, and the console screen, a grid of
// character cells at a cursor. Nothing here reports a failure.
#include <cstdint>
#include <string>
#include <string_view>

// Chooses the console handle: standard output when it is a console, else standard error when that
// is one, else none. Called once at start-up.
void channels_start();

// What ends a line on standard output: LF on POSIX, CR LF on Win32.
extern const char line_end[];

// True when standard output is the console (and so the console screen writes through it).
bool stdout_is_console();

// True when standard output is a terminal that acts on control characters written to it (POSIX
// terminals); the Win32 console shows them as characters.
bool stdout_acts_on_controls();
bool stderr_acts_on_controls();

// True when lines on standard output may be coloured: a terminal, TERM set, not empty and not
// "dumb", and NO_COLOR unset or empty (POSIX; never on Win32).
bool stdout_takes_colour();

// Writes all bytes to standard output, unbuffered, and returns how many went out: fewer only when
// a write failed, which `stdout_failed` then tells. (Win32: to a console as the UTF-16 text that
// the bytes stand for in the ANSI code page, since a console shows another.) POSIX: a reader that
// takes the bytes slowly is waited for, also once a signal asked the process to end, until a
// second signal does.
std::size_t stdout_write(std::string_view bytes);

// Writes UTF-8 text to standard output as `stdout_write` does, but to a Win32 console as the
// UTF-16 units decoded from UTF-8, not from the ANSI code page.
void stdout_write_utf8(std::string_view bytes);

// True when standard output is a console that takes text, not bytes (Win32): it shows what the
// units stand for, and acts on no control but TAB, BS, BEL, CR and LF.
bool stdout_takes_text();

// True when a write to standard output has failed (a full disk, a pipe whose reader has gone, a
// second signal while its reader was waited for, or, POSIX, standard output closed when the
// process started), with the reason of the first failure in the system's words; its lines from
// there on are lost.
bool stdout_failed(std::string& reason);

// Writes all bytes to standard error, unbuffered, in the same way; for the messages that refuse a
// run.
void stderr_write(std::string_view bytes);

// True when standard error is a terminal that can show a status line: POSIX, one that TERM names
// and not "dumb"; Win32, the console.
bool stderr_takes_status_line();

// The columns of standard error's terminal; 80 where it says none.
std::int32_t stderr_columns();

// True when standard output is the terminal of standard error's status line, so that its lines
// must erase that line first.
bool stdout_shares_status_terminal();

// Shows the text (short enough for one row) as the status line on standard error's terminal, in
// place of the one shown before; the cursor is left on that row.
void status_write(std::string_view text);

// Erases the status line: its row is left empty, with the cursor at its start.
void status_clear();

struct ConsoleGeometry {
    std::int32_t width;
    std::int32_t height;
    std::int32_t column;
    std::int32_t row;
};

// The screen buffer's size and the cursor; false when there is no console.
bool console_geometry(ConsoleGeometry& geometry);

// Writes the units as cells, grey on black, into one row from `column` on; the cursor stays.
void console_write_cells(std::u16string_view units, std::int32_t column, std::int32_t row);

// Moves rows 1..height-1 up by one; the bottom row becomes blank, grey on black.
void console_scroll_up();

void console_move_cursor(std::int32_t column, std::int32_t row);
