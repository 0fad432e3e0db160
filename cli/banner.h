#pragma once
#include <cstdint>

extern const char version_text[];

// The two banner lines on the console screen; with full_help == 1 the help lines below them.
void show_banner(std::int32_t full_help);
