#pragma once
// What the program writes: lines on standard output, lines on the console screen, and the
// number-to-text rule of the summary line.
#include <cstdint>
#include <string>
#include <string_view>

// The text's bytes as they stand, then the platform's line end, out at once; failures are ignored.
void stdout_write_line(std::string_view text);

// The text at the console cursor, grey on black, wrapping at the row's end, then the start of the
// next line. Lost without a word when there is no console.
void screen_write_line(std::u16string_view text);

// A blank and the digits for n >= 0, "-" and the digits for n < 0.
std::string number_text(std::int32_t n);
