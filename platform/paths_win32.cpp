#include "platform/paths_win32.h"

#include "platform/code_page.h"
#include "platform/text.h"
#include "platform/win32_call.h"

#include <algorithm>

const bool repeated_separators_are_one = false;

const char path_separator = '\\';

// What the Unicode calls take through "\\?\" (see `system_path`), less the terminating zero.
const std::size_t split_length_limit = 32767;
const std::size_t query_text_limit = 32766;
const std::size_t open_path_limit = 32766;

// "/" separates folder names for the file system too; taking it as a separator keeps every name
// that the walk finds joined to the folder in which it was found.
bool is_path_separator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

bool ends_folder_part(char16_t unit) {
    return is_path_separator(unit) || unit == u':';
}

namespace {

bool same_letters(std::u16string_view text, std::u16string_view upper) {
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_upper(text[i]) != upper[i])
            return false;
    return true;
}

// "\\?\" or "\\.\": 4, else 0.
std::size_t device_prefix(std::u16string_view path) {
    return path.size() >= 4 && is_path_separator(path[0]) && is_path_separator(path[1]) &&
                   (path[2] == u'?' || path[2] == u'.') && is_path_separator(path[3])
               ? 4
               : 0;
}

// "UNC\" after a device prefix.
bool unc_after_prefix(std::u16string_view rest) {
    return rest.size() >= 4 && same_letters(rest.substr(0, 3), u"UNC") &&
           is_path_separator(rest[3]);
}

// The first name of `path` and what follows its separator; false when it is empty or the last.
bool next_name(std::u16string_view& path, std::u16string_view& name) {
    std::size_t end = 0;
    while (end < path.size() && !is_path_separator(path[end]))
        ++end;
    name = path.substr(0, end);
    if (name.empty() || end == path.size())
        return false;
    path.remove_prefix(end + 1);
    return true;
}

// After the two separators of a UNC path: a server, a share, and nothing or a separator after it.
// `rest` is then what follows the share's separator.
bool share_root_after(std::u16string_view path, std::u16string_view& share,
                      std::u16string_view& rest) {
    std::u16string_view server;
    if (!next_name(path, server))
        return false;
    std::size_t end = 0;
    while (end < path.size() && !is_path_separator(path[end]))
        ++end;
    share = path.substr(0, end);
    rest = end < path.size() ? path.substr(end + 1) : std::u16string_view();
    return !share.empty();
}

bool hex_digits(std::u16string_view text) {
    for (const char16_t unit : text) {
        const char16_t upper = ascii_upper(unit);
        if (!((upper >= u'0' && upper <= u'9') || (upper >= u'A' && upper <= u'F')))
            return false;
    }
    return true;
}

// "Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" at the start, and its length; 0 when none.
std::size_t volume_guid(std::u16string_view rest) {
    constexpr std::size_t length = 44; // "Volume{", 36 digits and dashes, "}"
    if (rest.size() < length || !same_letters(rest.substr(0, 7), u"VOLUME{") ||
        rest[length - 1] != u'}')
        return 0;
    const std::u16string_view guid = rest.substr(7, 36);
    constexpr std::size_t dashes[] = {8, 13, 18, 23};
    for (const std::size_t dash : dashes)
        if (guid[dash] != u'-')
            return 0;
    return hex_digits(guid.substr(0, 8)) && hex_digits(guid.substr(9, 4)) &&
                   hex_digits(guid.substr(14, 4)) && hex_digits(guid.substr(19, 4)) &&
                   hex_digits(guid.substr(24, 12))
               ? length
               : 0;
}

bool drive_letter(std::u16string_view rest) {
    const char16_t upper = rest.empty() ? u'\0' : ascii_upper(rest[0]);
    return rest.size() >= 2 && upper >= u'A' && upper <= u'Z' && rest[1] == u':';
}

// A server's named pipes and mailslots are reached under these share names.
bool share_of_files(std::u16string_view share) {
    return !same_letters(share, u"PIPE") && !same_letters(share, u"MAILSLOT");
}

} // namespace

std::size_t device_prefix_length(std::u16string_view path) {
    const std::size_t prefix = device_prefix(path);
    if (prefix > 0 && unc_after_prefix(path.substr(prefix)))
        return prefix + 4;
    return prefix;
}

bool disk_path(std::u16string_view path) {
    std::u16string_view share;
    std::u16string_view rest;
    if (const std::size_t prefix = device_prefix(path); prefix > 0) {
        const std::u16string_view after = path.substr(prefix);
        if (unc_after_prefix(after))
            return share_root_after(after.substr(4), share, rest) && share_of_files(share);
        const std::size_t volume = volume_guid(after);
        if (volume > 0)
            return after.size() > volume && is_path_separator(after[volume]);
        // "C:" alone is the volume, no folder on it.
        return drive_letter(after) && after.size() > 2 && is_path_separator(after[2]);
    }
    if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]))
        return share_root_after(path.substr(2), share, rest) && share_of_files(share);
    return true; // on a drive, or relative to the current folder or drive
}

bool root_path(std::string_view path, std::string& query) {
    const std::u16string wide = code_page_decode(path);
    const std::size_t prefix = device_prefix(wide);
    const std::u16string_view after = std::u16string_view(wide).substr(prefix);
    std::u16string_view share;
    std::u16string_view rest;
    if (prefix > 0) {
        // "\\?\C:\", "\\?\Volume{...}\" and "\\?\UNC\server\share": the root as written, with
        // "\" at its end; without its separator a drive or volume names the volume itself.
        const std::size_t volume = volume_guid(after);
        const std::size_t length = volume > 0 ? volume : drive_letter(after) ? 2 : 0;
        const bool unc = unc_after_prefix(after) &&
                         share_root_after(after.substr(4), share, rest) && rest.empty();
        if (!unc &&
            (length == 0 || after.size() != length + 1 || !is_path_separator(after[length])))
            return false;
    } else if (wide.size() >= 2 && wide[1] == u':' &&
               (wide.size() == 2 || (wide.size() == 3 && is_path_separator(wide[2])))) {
        // A drive: "C:", "C:\" or "C:/"; its first character is not examined.
        query = code_page_encode(std::u16string_view(wide).substr(0, 1)) + ":\\";
        return true;
    } else if (wide.size() < 2 || !is_path_separator(wide[0]) || !is_path_separator(wide[1]) ||
               !share_root_after(after.substr(2), share, rest) || !rest.empty()) {
        return false; // "\\server\share", with or without its last separator
    }
    query = std::string(path);
    if (is_path_separator(wide.back()))
        query.pop_back();
    query += '\\';
    return true;
}

std::u16string system_path(std::u16string_view path, std::size_t limit) {
    if (device_prefix(path) > 0)
        return std::u16string(path);
    // A full path within the limit needs nothing of the system: most do.
    const bool full =
        (drive_letter(path) && path.size() > 2 && is_path_separator(path[2])) ||
        (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]));
    if (full && path.size() < limit)
        return std::u16string(path);
    const std::u16string given(path);
    std::u16string absolute(std::max<std::size_t>(limit, path.size() + 1), u'\0');
    for (;;) {
        const DWORD room = static_cast<DWORD>(absolute.size());
        const auto [length, ok] = win32_call([&] {
            return GetFullPathNameW(as_wchar(given.c_str()), room,
                                    reinterpret_cast<WCHAR*>(absolute.data()), nullptr);
        });
        if (!ok || length == 0)
            return {};
        if (length < room) {
            absolute.resize(length);
            break;
        }
        absolute.resize(length); // too small: `length` holds the room needed
    }
    if (absolute.size() < limit)
        return given;
    if (absolute.size() >= 2 && is_path_separator(absolute[0]) && is_path_separator(absolute[1]))
        return u"\\\\?\\UNC\\" + absolute.substr(2);
    return u"\\\\?\\" + absolute;
}

std::string patch_path(std::string_view path) {
    // On the wide form: in a double-byte code page the second byte of a character may be 0x5C.
    std::u16string units = code_page_decode(path);
    std::replace(units.begin(), units.end(), u'\\', u'/');
    return code_page_encode(units);
}

const bool names_ignore_case = true;

bool full_folder_path(const std::string& folder_text, std::string& full) {
    const std::u16string name = code_page_decode(folder_text.empty() ? "." : folder_text);
    std::u16string units(32768, u'\0');
    const auto [length, ok] = win32_call([&] {
        return GetFullPathNameW(as_wchar(name.c_str()), static_cast<DWORD>(units.size()),
                                reinterpret_cast<WCHAR*>(units.data()), nullptr);
    });
    if (!ok || length == 0 || length >= units.size())
        return false;
    units.resize(length);
    // "C:\" keeps its separator; any other folder loses it.
    while (units.size() > 3 && (units.back() == u'\\' || units.back() == u'/'))
        units.pop_back();
    return code_page_encode_exact(units, full);
}
