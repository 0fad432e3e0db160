/*
 * Turns bytes into UTF-16 units and back without losing any byte. The decoder walks the input one
 * sequence at a time and gives a byte that starts no valid sequence a lone low surrogate; the
 * encoder maps that range back to the single byte. The exact form runs both in turn and compares.
 * Nothing is kept between calls.
 */
#include "platform/code_page_posix.h"

#include "platform/text.h"

namespace {

constexpr char16_t escape_base = 0xDC00; // undecodable byte b travels as U+DC00 + b

} // namespace

std::size_t code_page_character_length(std::string_view bytes) {
    const std::size_t length = utf8_sequence_length(bytes);
    return length == 0 ? 1 : length;
}

std::u16string code_page_decode(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = utf8_sequence_length(bytes.substr(i));
        const auto byte = [&](std::size_t k) {
            return static_cast<char32_t>(static_cast<unsigned char>(bytes[i + k]));
        };
        char32_t code = 0;
        switch (length) {
        case 0:
            // Only one byte is consumed, so the bytes after a bad lead are judged anew: E2 82 78
            // gives U+DCE2, U+DC82, then a plain "x".
            units.push_back(static_cast<char16_t>(escape_base + byte(0)));
            i += 1;
            continue;
        case 1:
            code = byte(0);
            break;
        case 2:
            code = ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
            break;
        case 3:
            code = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            break;
        default:
            code = ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
            break;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
            // 0x200, give 0xDE00.
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return units;
}

std::string code_page_encode(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // Pairs are tested before escapes, since a pair's second half may lie in the escape range:
        // D83D DC80 is U+1F480, not a stray byte 80.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            const char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                  (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            utf8_append(bytes, code);
            ++i;
        } else if (low && unit >= 0xDC80 && unit <= 0xDCFF) {
            bytes.push_back(static_cast<char>(unit - escape_base));
        } else if (high || low) {
            bytes.push_back('?');
        } else {
            utf8_append(bytes, unit);
        }
    }
    return bytes;
}

bool code_page_encode_exact(std::u16string_view units, std::string& bytes) {
    bytes = code_page_encode(units);
    // Escapes can fail this too: U+DCC3 U+DCA9 encode to C3 A9, which decodes to the single unit
    // U+00E9.
    return code_page_decode(bytes) == units;
}

void upper_case_units(std::u16string& units) {
    for (char16_t& unit : units)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - (u'a' - u'A'));
}
