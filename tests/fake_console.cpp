/*
 * Answers the console and standard stream calls from one FakeConsole that fake_console() holds for
 * the whole run. A test seeds the grid with fake_console_start, runs the screen code, then reads
 * the cells back through fake_console_rows and the stream text from out and err. The cells lie in
 * one flat vector, so width, height and cells must agree before anything is drawn or scrolled.
 */
#include "tests/fake_console.h"

#include "platform/channels.h"

#include <algorithm>

FakeConsole& fake_console() {
    static FakeConsole console;
    return console;
}

// The width comes from the first row, so `rows` must hold at least one. Only the grid and the
// cursor are set; out, out_room and err stay as they are.
void fake_console_start(const std::vector<std::string>& rows, std::int32_t column,
                        std::int32_t row) {
    FakeConsole& console = fake_console();
    console.width = static_cast<std::int32_t>(rows.front().size());
    console.height = static_cast<std::int32_t>(rows.size());
    console.column = column;
    console.row = row;
    console.cells.clear();
    for (const std::string& text : rows)
        for (const char c : text)
            console.cells.push_back({static_cast<char16_t>(c), 0});
}

std::vector<std::string> fake_console_rows() {
    const FakeConsole& console = fake_console();
    std::vector<std::string> rows;
    // `at` is the index of a row's first cell: with a width of 4 it runs 0, 4, 8.
    for (std::size_t at = 0; at < console.cells.size();
         at += static_cast<std::size_t>(console.width)) {
        std::string text;
        for (std::size_t i = 0; i < static_cast<std::size_t>(console.width); ++i)
            text += static_cast<char>(console.cells[at + i].unit);
        rows.push_back(text);
    }
    return rows;
}

namespace {

// Nothing is checked here, so callers keep both numbers inside the grid. With a width of 10,
// column 3 of row 2 is cell 23.
FakeCell& cell(std::int32_t column, std::int32_t row) {
    FakeConsole& console = fake_console();
    return console.cells[static_cast<std::size_t>(row * console.width + column)];
}

} // namespace

const char line_end[] = "\r\n";

bool stdout_is_console() {
    return false;
}

bool stdout_acts_on_controls() {
    return false;
}

bool stderr_acts_on_controls() {
    return false;
}

bool stdout_takes_colour() {
    return false;
}

std::size_t stdout_write(std::string_view bytes) {
    FakeConsole& console = fake_console();
    // Compared before subtracting, because the sizes are unsigned and stdout_write_utf8 can take
    // out past out_room.
    const std::size_t room =
        console.out.size() < console.out_room ? console.out_room - console.out.size() : 0;
    // A short count is how the caller learns of a full output: with room for 10 bytes and 8 held,
    // a write of 5 takes 2.
    const std::size_t taken = std::min(room, bytes.size());
    console.out.append(bytes.substr(0, taken));
    return taken;
}

void stdout_write_utf8(std::string_view bytes) {
    fake_console().out.append(bytes);
}

bool stdout_takes_text() {
    return false;
}

// Judged by how full out is, not by the last write, so it also reports failure after a write that
// fitted exactly. `reason` is left alone on false.
bool stdout_failed(std::string& reason) {
    if (fake_console().out.size() < fake_console().out_room)
        return false;
    reason = "no room";
    return true;
}

void stderr_write(std::string_view bytes) {
    fake_console().err.append(bytes);
}

bool console_geometry(ConsoleGeometry& geometry) {
    const FakeConsole& console = fake_console();
    geometry = {console.width, console.height, console.column, console.row};
    return true;
}

// As the platform's block write: cells past the row's end are not written.
void console_write_cells(std::u16string_view units, std::int32_t column, std::int32_t row) {
    for (const char16_t unit : units) {
        // Without this stop the index would run on into the next row's cells, or past the vector
        // on the last row.
        if (column >= fake_console().width)
            return;
        // Seeded cells have attribute 0, so 7 tells a test which cells were written since.
        cell(column++, row) = {unit, 7};
    }
}

void console_scroll_up() {
    const FakeConsole& console = fake_console();
    // Goes from the top down, so that each row is copied up before it is overwritten. The cursor
    // stays where it was.
    for (std::int32_t row = 1; row < console.height; ++row)
        for (std::int32_t column = 0; column < console.width; ++column)
            cell(column, row - 1) = cell(column, row);
    for (std::int32_t column = 0; column < console.width; ++column)
        cell(column, console.height - 1) = {u' ', 7};
}

void console_move_cursor(std::int32_t column, std::int32_t row) {
    fake_console().column = column;
    fake_console().row = row;
}

bool stderr_takes_status_line() {
    return true;
}

std::int32_t stderr_columns() {
    return fake_console().width;
}

bool stdout_shares_status_terminal() {
    return true;
}

// The status line's changes, marked in standard error's text.
void status_write(std::string_view text) {
    // The marks share err with stderr_write's text, so a test sees the order of both.
    fake_console().err += "[status " + std::string(text) + "]";
}

void status_clear() {
    fake_console().err += "[erased]";
}
