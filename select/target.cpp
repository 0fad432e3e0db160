#include "select/target.h"

#include "platform/folders.h"
#include "platform/paths.h"
#include "replace/conversion.h"

namespace {

bool last_component_has_wildcard(const std::string& path) {
    const std::u16string wide = to_wide(path);
    for (std::size_t i = wide.size(); i > 0; --i) {
        if (ends_folder_part(wide[i - 1]))
            return false;
        if (wide[i - 1] == u'*' || wide[i - 1] == u'?')
            return true;
    }
    return false;
}

bool ends_with_separator(const std::string& path) {
    const std::u16string wide = to_wide(path);
    return !wide.empty() && is_path_separator(wide.back());
}

} // namespace

Target resolve_target(const std::string& path) {
    if (last_component_has_wildcard(path))
        return split_path(path);
    if ((path_attributes(path) & attribute_folder) != 0)
        return split_path(add_backslash(path) + "*.*");
    return split_path(path);
}

std::uint32_t path_attributes(const std::string& path) {
    std::string root;
    if (root_path(path, root))
        return root_attributes(root);
    std::string query = path;
    if (ends_with_separator(query))
        query.pop_back(); // one only: a second trailing separator stays
    const Target parts = split_path(query);
    const FolderOwner folder(folder_open(parts.folder));
    FolderEntry entry{};
    if (!folder || parts.pattern.empty() || !folder_search_first(*folder, parts.pattern, entry))
        return 0;
    return entry.attributes;
}

std::string add_backslash(const std::string& path) {
    if (ends_with_separator(path))
        return path;
    return path + path_separator;
}

Target split_path(const std::string& path) {
    const std::u16string wide = to_wide(path);
    if (wide.empty() || wide.size() > split_length_limit)
        return {};
    std::size_t name_start = wide.size();
    while (name_start > 0 && !ends_folder_part(wide[name_start - 1]))
        --name_start;
    const std::u16string_view view = wide;
    return {to_narrow(view.substr(0, name_start)), to_narrow(view.substr(name_start))};
}
