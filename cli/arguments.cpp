/*
 * Cuts a raw command line in two steps: the program name comes off first, then each request for
 * argument n scans the remaining tail from its start. set_command_line puts the tail into
 * file-level state that command_tail, command_argument and command_arguments read, so it has to
 * run before them; until then they see an empty tail. No argument cut from the text is ever empty,
 * so an empty result can mark the end.
 */
#include "cli/arguments.h"

namespace {

std::u16string stored_tail;
std::vector<std::int32_t> stored_empty_positions;

std::size_t skip_blanks(std::u16string_view text, std::size_t i) {
    while (i < text.size() && text[i] == u' ')
        ++i;
    return i;
}

} // namespace

std::u16string command_tail_of(std::u16string_view line) {
    // The text ends at its first zero unit, as the platform's zero-terminated line does.
    line = line.substr(0, line.find(u'\0'));
    std::size_t i = 0;
    if (!line.empty() && line[0] == u'"') {
        const std::size_t close = line.find(u'"', 1);
        if (close == std::u16string_view::npos)
            return {}; // the program name never ends
        i = skip_blanks(line, close + 1);
    } else if (!line.empty() && line[0] == u' ') {
        i = skip_blanks(line, 0);
    } else {
        // Any unit up to the blank ends an unquoted name, but only blanks are skipped behind it:
        // after prog.exe, a tab stays at the head of the tail.
        while (i < line.size() && line[i] > u' ')
            ++i;
        if (i < line.size() && line[i] == u' ')
            i = skip_blanks(line, i);
    }
    return std::u16string(line.substr(i));
}

std::u16string tail_argument(std::u16string_view tail, std::int32_t n) {
    if (n <= 0)
        return std::u16string(tail);
    std::int32_t count = 0;
    std::size_t i = 0;
    for (;;) {
        i = skip_blanks(tail, i);
        if (i >= tail.size())
            return {};
        std::size_t start;
        std::size_t end;
        if (tail[i] == u'"') {
            start = i + 1;
            end = tail.find(u'"', start);
            if (end == std::u16string_view::npos)
                end = tail.size();
            // The next argument may start right behind the closing quote: "ab"cd gives ab, then
            // cd. An unclosed quote runs to the end of the tail.
            i = end < tail.size() ? end + 1 : end;
            if (end == start)
                continue; // "" is no argument
        } else {
            start = i;
            // Only a blank ends a bare argument; a quote inside it is an ordinary character, so
            // ab"c d" gives ab"c and d".
            end = tail.find(u' ', start);
            if (end == std::u16string_view::npos)
                end = tail.size();
            i = end;
        }
        if (++count == n)
            return std::u16string(tail.substr(start, end - start));
    }
}

void set_command_line(std::u16string_view command_line,
                      const std::vector<std::int32_t>& empty_positions) {
    stored_tail = command_tail_of(command_line);
    stored_empty_positions = empty_positions;
}

std::u16string command_tail() {
    return stored_tail;
}

std::u16string command_argument(std::int32_t n) {
    return tail_argument(stored_tail, n);
}

std::vector<std::u16string> command_arguments() {
    std::vector<std::u16string> arguments;
    std::size_t empties = 0;
    // n counts the arguments in the text, position counts the empty ones too: the tail a b with
    // empty position 2 gives a, an empty one, b. The positions must ascend, since only the next
    // one is compared.
    for (std::int32_t n = 1;;) {
        const auto position = static_cast<std::int32_t>(arguments.size()) + 1;
        if (empties < stored_empty_positions.size() &&
            stored_empty_positions[empties] == position) {
            arguments.emplace_back();
            ++empties;
            continue;
        }
        std::u16string argument = command_argument(n++);
        if (argument.empty())
            break;
        arguments.push_back(std::move(argument));
    }
    // Empty arguments after the last one that the text carries.
    arguments.resize(arguments.size() + stored_empty_positions.size() - empties);
    return arguments;
}

std::u16string trim_blanks(std::u16string_view text) {
    const std::size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(u' ');
    return std::u16string(text.substr(first, last - first + 1));
}
