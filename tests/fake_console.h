#pragma once
// A console of W x H cells in memory, linked in place of the platform's console (platform/
// channels.h), so that the console screen's tests reach its bottom row and scrolls on any system.
// Standard output and error are taken into strings; neither is the console.
#include <cstdint>
#include <string>
#include <vector>

struct FakeCell {
    char16_t unit;
    std::uint16_t attribute; // 7: grey on black
};

struct FakeConsole {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t column = 0; // the cursor
    std::int32_t row = 0;
    std::vector<FakeCell> cells;              // row after row
    std::string out;                          // what went to standard output
    std::size_t out_room = std::string::npos; // bytes it takes; later ones fail
    std::string err;                          // and to standard error
};

FakeConsole& fake_console();

// A fresh console of `rows` (all of one width), every cell with attribute 0, the cursor at
// (column, row).
void fake_console_start(const std::vector<std::string>& rows, std::int32_t column,
                        std::int32_t row);

// The rows as text, one byte per cell (the cells hold ASCII only).
std::vector<std::string> fake_console_rows();
