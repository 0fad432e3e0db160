#pragma once
// The system's narrow code page and the letters of the text core.
// POSIX: UTF-8, with every byte that is not part of a valid shortest-form sequence carried as the
// lone surrogate U+DC00 + byte (U+DC80..U+DCFF), so decoding and encoding give any byte string
// back unchanged. Win32: the ANSI code page (CP_ACP).
#include <string>
#include <string_view>

// Narrow bytes to UTF-16 units; empty when the platform refuses the conversion.
std::u16string code_page_decode(std::string_view bytes);

// UTF-16 units to narrow bytes; a character the code page lacks becomes its default character.
std::string code_page_encode(std::u16string_view units);

// The narrow form of the units, and whether it turns back into the very same units: false when a
// best-fit substitute or the default character stands for a character the code page lacks.
bool code_page_encode_exact(std::u16string_view units, std::string& bytes);

// Upper-cases the units in place; the length never changes.
void upper_case_units(std::u16string& units);
