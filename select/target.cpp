/*
 * Turns a path argument into the folder to open and the pattern to match in it. A wildcard in the
 * last component settles the split at once; otherwise the path is looked up, and one that names a
 * folder gets "*.*" behind it. The lookup itself uses the same split, to search the parent folder
 * for the name.
 */
#include "select/target.h"

#include "platform/folders.h"
#include "platform/paths.h"
#include "replace/conversion.h"

namespace {

bool last_component_has_wildcard(std::u16string_view units) {
    for (std::size_t i = units.size(); i > 0; --i) {
        if (ends_folder_part(units[i - 1]))
            return false;
        if (units[i - 1] == u'*' || units[i - 1] == u'?')
            return true;
    }
    return false;
}

bool ends_with_separator(std::u16string_view units) {
    return !units.empty() && is_path_separator(units.back());
}

} // namespace

Target resolve_target(const std::string& path) {
    // The one conversion of the path: the wildcard, separator and split rules count UTF-16 units.
    const std::u16string units = to_wide(path);
    if (last_component_has_wildcard(units))
        return split_path(units);
    if ((path_attributes(path, units) & attribute_folder) != 0)
        return split_path(add_backslash(units) + u"*.*");
    return split_path(units);
}

std::uint32_t path_attributes(const std::string& path, std::u16string_view units) {
    std::string root;
    // A root has no name to search for: "/" would split into "/" and an empty pattern.
    if (root_path(path, root))
        return root_attributes(root);
    // Left on, the separator of "a/b/" would make the name empty and the result 0, as "a/b//"
    // still does.
    if (ends_with_separator(units))
        units.remove_suffix(1); // one only: a second trailing separator stays
    const Target parts = split_path(units);
    bool out_of_handles = false;
    const FolderOwner folder(folder_open(parts.folder, out_of_handles));
    FolderEntry entry{};
    if (!folder || parts.pattern.empty() ||
        !folder_search_first(*folder, parts.pattern, listing_for_folders, entry))
        return 0;
    return entry.attributes;
}

std::u16string add_backslash(std::u16string_view units) {
    std::u16string extended(units);
    if (!ends_with_separator(units))
        extended += static_cast<char16_t>(path_separator);
    return extended;
}

Target split_path(std::u16string_view units) {
    if (units.empty() || units.size() > split_length_limit)
        return {};
    std::size_t name_start = units.size();
    while (name_start > 0 && !ends_folder_part(units[name_start - 1]))
        --name_start;
    return {to_narrow(units.substr(0, name_start)), to_narrow(units.substr(name_start))};
}
