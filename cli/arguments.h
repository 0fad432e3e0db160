#pragma once
// Cutting the command line into arguments. Only the blank (U+0020) and the double quote (U+0022)
// have a meaning; there are no escapes.
#include <cstdint>
#include <string>
#include <string_view>

// The command line without its program name.
std::u16string command_tail_of(std::u16string_view command_line);

// Argument n (1 and up) of a command tail, quotes removed; 0 gives the tail unchanged. Empty past
// the last argument.
std::u16string tail_argument(std::u16string_view tail, std::int32_t n);

// Keeps the command tail for the whole run; called once at start-up.
void set_command_line(std::u16string_view command_line);

std::u16string command_tail();
std::u16string command_argument(std::int32_t n);

// Without its leading and trailing blanks (U+0020 only).
std::u16string trim_blanks(std::u16string_view text);
