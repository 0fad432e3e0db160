#include "platform/paths.h"

#include "platform/code_page.h"

const char path_separator = '\\';

const std::size_t split_length_limit = 260; // MAX_PATH

// "/" separates folder names for the file system too; taking it as a separator keeps every name
// that the walk finds joined to the folder in which it was found.
bool is_path_separator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

bool ends_folder_part(char16_t unit) {
    return is_path_separator(unit) || unit == u':';
}

namespace {

// True for "\\server\share", with or without its last separator: two separators, then two names.
bool share_root(std::u16string_view path) {
    if (path.size() < 5 || !is_path_separator(path[0]) || !is_path_separator(path[1]))
        return false;
    std::size_t names = 0;
    std::size_t length = 0;
    for (std::size_t i = 2; i < path.size(); ++i) {
        if (!is_path_separator(path[i])) {
            ++length;
            continue;
        }
        if (length == 0 || ++names == 2)
            return length > 0 && names == 2 && i + 1 == path.size();
        length = 0;
    }
    return names == 1 && length > 0;
}

} // namespace

bool root_path(std::string_view path, std::string& query) {
    const std::u16string wide = code_page_decode(path);
    // A drive: "C:", "C:\" or "C:/"; its first character is not examined.
    if ((wide.size() == 2 || (wide.size() == 3 && is_path_separator(wide[2]))) && wide[1] == u':') {
        query = code_page_encode(wide.substr(0, 1)) + ":\\";
        return true;
    }
    if (!share_root(wide))
        return false;
    query = std::string(path);
    if (is_path_separator(wide.back()))
        query.pop_back();
    query += '\\';
    return true;
}
