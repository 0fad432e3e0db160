#include "platform/paths.h"

const char path_separator = '\\';

const std::size_t split_length_limit = 260; // MAX_PATH

// "/" separates folder names for the file system too; taking it as a separator keeps every name
// that the walk finds joined to the folder in which it was found.
bool is_path_separator(char byte) {
    return byte == '\\' || byte == '/';
}

bool ends_folder_part(char16_t unit) {
    return unit == u'\\' || unit == u'/' || unit == u':';
}

bool root_path(std::string_view path, std::string& query) {
    const bool root =
        (path.size() == 3 && path.substr(1) == ":\\") || (path.size() == 2 && path[1] == ':');
    if (root)
        query = std::string(1, path[0]) + ":\\";
    return root;
}
