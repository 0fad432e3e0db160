/*
 * Turns text into JSON values and hands objects, each ended by LF, to standard output. json_text
 * and json_utf8 both give an escaped string where the bytes stand for Unicode text, else an object
 * with their base64. They differ in the test: json_text converts through the code page and UTF-16,
 * json_utf8 checks the bytes as they are. The flag is kept for callers to ask; no other function
 * here reads it.
 */
#include "output/json.h"

#include "output/channels.h"
#include "platform/code_page.h"
#include "platform/text.h"

#include <atomic>

namespace {

std::atomic<bool> json_on = false;

constexpr char base64_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_of(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        // n bytes give n + 1 digits, filled up with '=' to four: 61 FF makes the group 61FF00,
        // whose digits 24, 31 and 60 are "Yf8", then "=".
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= n ? base64_digits[(group >> (18 - 6 * i)) & 63] : '=';
    }
    return text;
}

std::string bytes_object(std::string_view bytes) {
    return "{\"bytes\":\"" + base64_of(bytes) + "\"}";
}

// Valid UTF-8 as a JSON string. Controls, DEL and the C1 controls are escaped, so that no byte of
// the object acts on a terminal it is shown on.
std::string quoted_utf8(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string quoted = "\"";
    quoted.reserve(text.size() + 2);
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        // The text must be valid on entry: a length of 0 would take nothing off it and the loop
        // would not end.
        const std::size_t length = lead < 0x80 ? 1 : utf8_sequence_length(text);
        unsigned code = lead;
        // The C1 controls are two bytes long in UTF-8, so only that length is decoded: C2 85 gives
        // 0x85. A longer sequence keeps its lead byte as code, which is above the escaped range.
        if (length == 2)
            code = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[1]) & 0x3Fu);
        if (lead == '"' || lead == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(lead);
        } else if (lead == '\n') {
            quoted += "\\n";
        } else if (lead == '\t') {
            quoted += "\\t";
        } else if (lead == '\r') {
            quoted += "\\r";
        } else if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            quoted += "\\u00";
            quoted += hex[code >> 4];
            quoted += hex[code & 15];
        } else {
            quoted.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return quoted + "\"";
}

bool valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = utf8_sequence_length(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

// UTF-16 as UTF-8; false at an unpaired surrogate, which no Unicode text holds (on POSIX it
// carries a byte that is no part of valid UTF-8).
bool utf8_of(std::u16string_view units, std::string& bytes) {
    return utf8_append_units(bytes, units, false);
}

} // namespace

void json_output_start() {
    json_on = true;
}

bool json_output() {
    return json_on;
}

std::string json_text(std::string_view narrow) {
    if (narrow.empty())
        return "\"\"";
    const std::u16string units = code_page_decode(narrow);
    std::string bytes;
    // No units from text that isn't empty count as a failed conversion. The object then holds the
    // narrow bytes as they came, not what was converted so far.
    if (units.empty() || !utf8_of(units, bytes))
        return bytes_object(narrow);
    return quoted_utf8(bytes);
}

std::string json_utf8(std::string_view bytes) {
    return valid_utf8(bytes) ? quoted_utf8(bytes) : bytes_object(bytes);
}

std::string json_quoted(std::string_view ascii) {
    return quoted_utf8(ascii);
}

void json_write_object(std::string_view object) {
    std::string line(object);
    line += '\n';
    stdout_write_text(line);
}

std::string json_note(std::string_view type, std::string_view text) {
    return "{\"type\":" + json_quoted(type) + ",\"text\":" + json_text(text) + "}";
}
