#pragma once
#include <cstdint>

extern const char version_text[];

// The two banner lines on the console screen; with full_help == 1 the help lines below them.
void show_banner(std::int32_t full_help);

// The banner and help lines as plain lines on standard output, for a help request whose standard
// output is no terminal.
void write_help_text();
