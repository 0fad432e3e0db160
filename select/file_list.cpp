#include "select/file_list.h"

#include "platform/code_page.h"
#include "platform/text.h"

namespace {

// The UTF-16 units of UTF-8 bytes; false for bytes that are no valid UTF-8.
// False where the bytes are no valid UTF-8; each byte that is no part of a character is U+FFFD
// then.
bool utf8_units(std::string_view bytes, std::u16string& units) {
    units.clear();
    bool valid = true;
    while (!bytes.empty()) {
        const std::size_t length = utf8_sequence_length(bytes);
        if (length == 0) {
            valid = false;
            units += u'\uFFFD';
            bytes.remove_prefix(1);
            continue;
        }
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        char32_t code = length == 1   ? byte(0)
                        : length == 2 ? byte(0) & 0x1FU
                        : length == 3 ? byte(0) & 0x0FU
                                      : byte(0) & 0x07U;
        for (std::size_t i = 1; i < length; ++i)
            code = (code << 6) | (byte(i) & 0x3FU);
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        bytes.remove_prefix(length);
    }
    return valid;
}

// The name as near as the code page goes: each character that it can't hold exactly, and each
// unpaired surrogate, shows as "?".
std::string shown_name(std::u16string_view units) {
    std::string name;
    for (std::size_t i = 0; i < units.size();) {
        const std::size_t length = units[i] >= 0xD800 && units[i] < 0xDC00 &&
                                           i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                                           units[i + 1] < 0xE000
                                       ? 2
                                       : 1;
        std::string piece;
        name += code_page_encode_exact(units.substr(i, length), piece) ? piece : "?";
        i += length;
    }
    return name;
}

// UTF-16 LE units that are whole pairs where they are surrogates.
bool valid_utf16(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= 0xD800 && units[i] < 0xDC00) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000)
                return false;
            ++i;
        } else if (units[i] >= 0xDC00 && units[i] < 0xE000) {
            return false;
        }
    }
    return true;
}

void hand_on(const NameCutter& cutter, std::string_view bytes, const TakeName& take) {
    if (cutter.encoding == list_encoding_bytes) {
        if (cutter.windows_text && !bytes.empty() && bytes.back() == '\r')
            bytes.remove_suffix(1);
        take(std::string(bytes), true);
        return;
    }
    std::u16string units;
    bool valid = true;
    if (cutter.encoding == list_encoding_utf8) {
        valid = utf8_units(bytes, units);
    } else {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
        valid = valid_utf16(units);
    }
    if (!units.empty() && units.back() == u'\r')
        units.pop_back();
    std::string name;
    const bool exact = valid && code_page_encode_exact(units, name);
    // A name that is no valid text, or that the code page can't hold, is shown as near as it goes.
    if (!exact && !bytes.empty())
        name = shown_name(units);
    take(name, exact);
}

// Decides the encoding once enough of the list's start is in (or the list has ended).
bool encoding_known(NameCutter& cutter, bool ended) {
    if (cutter.encoding != list_encoding_unknown)
        return true;
    const std::string& start = cutter.pending;
    if (!cutter.windows_text) {
        cutter.encoding = list_encoding_bytes;
        return true;
    }
    if (start.starts_with("\xFF\xFE")) {
        cutter.encoding = list_encoding_utf16;
        cutter.pending.erase(0, 2);
        return true;
    }
    if (start.starts_with("\xEF\xBB\xBF")) {
        cutter.encoding = list_encoding_utf8;
        cutter.pending.erase(0, 3);
        return true;
    }
    // A start that may still turn out to be a mark waits for more bytes.
    const std::string_view marks[] = {"\xFF\xFE", "\xEF\xBB\xBF"};
    for (const std::string_view mark : marks)
        if (!ended && start.size() < mark.size() && mark.starts_with(start))
            return false;
    cutter.encoding = list_encoding_bytes;
    return true;
}

void cut_pending(NameCutter& cutter, const TakeName& take) {
    std::string& pending = cutter.pending;
    std::size_t start = 0;
    if (cutter.encoding == list_encoding_utf16) {
        const char16_t separator = cutter.null_names ? u'\0' : u'\n';
        std::size_t at = 0;
        for (; at + 1 < pending.size(); at += 2) {
            const auto unit =
                static_cast<char16_t>(static_cast<unsigned char>(pending[at]) |
                                      (static_cast<unsigned char>(pending[at + 1]) << 8));
            if (unit == separator) {
                hand_on(cutter, std::string_view(pending).substr(start, at - start), take);
                start = at + 2;
            }
        }
    } else {
        const char separator = cutter.null_names ? '\0' : '\n';
        for (std::size_t at = pending.find(separator); at != std::string::npos;
             at = pending.find(separator, start)) {
            hand_on(cutter, std::string_view(pending).substr(start, at - start), take);
            start = at + 1;
        }
    }
    pending.erase(0, start);
}

} // namespace

void names_cut(NameCutter& cutter, std::string_view bytes, const TakeName& take) {
    cutter.pending.append(bytes);
    if (encoding_known(cutter, false))
        cut_pending(cutter, take);
}

void names_finish(NameCutter& cutter, const TakeName& take) {
    encoding_known(cutter, true);
    cut_pending(cutter, take);
    if (!cutter.pending.empty())
        hand_on(cutter, cutter.pending, take);
    cutter.pending.clear();
}
