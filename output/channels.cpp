#include "output/channels.h"

#include "platform/channels.h"

#include <algorithm>

namespace {

// Set when text has just filled the bottom row's last cell; the scroll it needs waits for the
// next character or line advance.
bool pending_scroll = false;

} // namespace

void stdout_write_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append(line_end);
    stdout_write(line);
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
