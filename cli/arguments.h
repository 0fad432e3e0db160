#pragma once
// Cutting the command line into arguments. Only the blank (U+0020) and the double quote (U+0022)
// have a meaning; there are no escapes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The command line without its program name.
std::u16string command_tail_of(std::u16string_view command_line);

// Argument n (1 and up) of a command tail, quotes removed; 0 gives the tail unchanged. Empty past
// the last argument.
std::u16string tail_argument(std::u16string_view tail, std::int32_t n);

// Keeps the command tail for the whole run, and where empty arguments stood that the text can't
// carry (positions from 1); called once at start-up.
void set_command_line(std::u16string_view command_line,
                      const std::vector<std::int32_t>& empty_positions = {});

std::u16string command_tail();
std::u16string command_argument(std::int32_t n);

// Every argument in order, the empty ones at the positions where they stood: element i is the
// argument at position i + 1.
std::vector<std::u16string> command_arguments();

// Without its leading and trailing blanks (U+0020 only).
std::u16string trim_blanks(std::u16string_view text);
