/*
 * Answers the path questions for a system with one separator, "/", no drives and a single root;
 * only full_folder_path asks the system anything, the rest is decided from the text.
 */
#include "platform/paths.h"

#include <climits>
#include <cstdlib>

const bool repeated_separators_are_one = true;

const char path_separator = '/';

const std::size_t split_length_limit = 4096; // PATH_MAX
const std::size_t query_text_limit = 4095;   // PATH_MAX less its terminating zero
const std::size_t open_path_limit = 4095;

bool is_path_separator(char16_t unit) {
    return unit == u'/';
}

bool ends_folder_part(char16_t unit) {
    return unit == u'/';
}

bool root_path(std::string_view path, std::string& query) {
    if (path != "/")
        return false;
    query = "/";
    return true;
}

std::string patch_path(std::string_view path) {
    return std::string(path);
}

const bool names_ignore_case = false;

bool full_folder_path(const std::string& folder_text, std::string& full) {
    char resolved[PATH_MAX];
    // realpath fails on an empty text, so "." stands in for the current folder. On failure `full`
    // keeps its old value.
    if (::realpath(folder_text.empty() ? "." : folder_text.c_str(), resolved) == nullptr)
        return false;
    full = resolved;
    return true;
}
