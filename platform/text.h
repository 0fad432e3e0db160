#pragma once
// Units of text that every layer reads the same way on every platform: UTF-8 sequences and ASCII
// letter case.
#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid shortest-form UTF-8 sequence at the start of `bytes` (no surrogate,
// nothing above U+10FFFF), or 0.
std::size_t utf8_sequence_length(std::string_view bytes);

// Appends the UTF-8 form of a code point below U+110000.
void utf8_append(std::string& bytes, char32_t code);

// Appends UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD with `replace_unpaired`,
// else stops the conversion: false then, with what came before it appended.
bool utf8_append_units(std::string& bytes, std::u16string_view units, bool replace_unpaired);

// An ASCII letter in upper case; every other unit as it is.
constexpr char ascii_upper(char unit) {
    return unit >= 'a' && unit <= 'z' ? static_cast<char>(unit - ('a' - 'A')) : unit;
}
constexpr char16_t ascii_upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

// The text with its ASCII letters in upper case.
std::string ascii_upper_text(std::string_view text);
std::u16string ascii_upper_text(std::u16string_view text);
