/*
 * Checks and writes UTF-8 and upper-cases ASCII letters, keeping no state between calls. The check
 * takes from the lead byte both the length and the range of the second byte, then tests the rest.
 * UTF-16 goes through code points: surrogate pairs are joined first, and `utf8_append`, which
 * checks nothing itself, writes each result.
 */
#include "platform/text.h"

std::size_t utf8_sequence_length(std::string_view bytes) {
    // Unsigned, as a plain char may be negative from 0x80 up. `bytes` must not be empty: the lead
    // is read before any size check.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // allowed range of the second byte
    unsigned char high = 0xBF;
    // C0 and C1 end up at 0: they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut short gives 0 without reading past the end.
    if (bytes.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((at(i) & 0xC0) != 0x80)
            return 0;
    return length;
}

void utf8_append(std::string& bytes, char32_t code) {
    const auto put = [&](char32_t value) { bytes.push_back(static_cast<char>(value)); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | (code >> 6));
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC gives E2 82 AC.
        put(0xE0 | (code >> 12));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | (code >> 18));
        put(0x80 | ((code >> 12) & 0x3F));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

bool utf8_append_units(std::string& bytes, std::u16string_view units, bool replace_unpaired) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            if (!replace_unpaired)
                return false;
            c = 0xFFFD;
        }
        utf8_append(bytes, c);
    }
    return true;
}

// Bytes of multi-byte UTF-8 characters are 0x80 or above, so they stay as they are.
std::string ascii_upper_text(std::string_view text) {
    std::string upper(text);
    for (char& unit : upper)
        unit = ascii_upper(unit);
    return upper;
}

std::u16string ascii_upper_text(std::u16string_view text) {
    std::u16string upper(text);
    for (char16_t& unit : upper)
        unit = ascii_upper(unit);
    return upper;
}
