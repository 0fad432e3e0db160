// The code page: every byte string survives the round trip, and valid UTF-8 decodes as a plain
// reference decoder decodes it.
#include "replace/conversion.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Decodes `bytes` if the whole of it is valid shortest-form UTF-8; false otherwise.
bool reference_decode(const std::string& bytes, std::u16string& units) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The step through uint8_t keeps a byte from 0x80 up from being sign-extended where char
        // is signed.
        const auto b = [&](std::size_t k) {
            return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[k]));
        };
        std::uint32_t code;
        std::size_t length;
        if (b(i) < 0x80) {
            code = b(i);
            length = 1;
        } else if ((b(i) & 0xE0) == 0xC0) {
            code = b(i) & 0x1F;
            length = 2;
        } else if ((b(i) & 0xF0) == 0xE0) {
            code = b(i) & 0x0F;
            length = 3;
        } else if ((b(i) & 0xF8) == 0xF0) {
            code = b(i) & 0x07;
            length = 4;
        } else {
            return false;
        }
        // Checked before the loop below reads the continuation bytes, so a sequence cut off at the
        // end is refused, not read past.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((b(i + k) & 0xC0) != 0x80)
                return false;
            // E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (b(i + k) & 0x3F);
        }
        const std::uint32_t shortest = length == 1   ? 0
                                       : length == 2 ? 0x80
                                       : length == 3 ? 0x800
                                                     : 0x10000;
        // An overlong form falls below its length's minimum: C0 80 gives 0, under 0x80.
        if (code < shortest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        // U+1F600 leaves 0xF600, whose upper bits 0x3D make D83D and lower ten bits 0x200 make
        // DE00.
        if (code >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string units = to_wide(bytes);
    // This holds for invalid UTF-8 too, so to_wide must keep malformed bytes distinguishable.
    if (to_narrow(units) != bytes)
        std::abort();
    std::u16string expected;
    // On a false return `expected` may hold a decoded prefix, so the units are compared only after
    // the whole input has decoded.
    if (reference_decode(bytes, expected) && units != expected)
        std::abort();
    return 0;
}
