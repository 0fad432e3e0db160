#include "select/ignore_files.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "replace/conversion.h"
#include "select/target.h"

namespace {

// Ignore and configuration files are small; one past this is not read.
constexpr std::uint64_t rules_file_limit = 64 << 20;

bool ends_with_separator(const std::string& text) {
    return !text.empty() && is_path_separator(static_cast<unsigned char>(text.back()));
}

std::string as_folder_text(const std::string& path) {
    return ends_with_separator(path) ? path : path + path_separator;
}

// Reads the file at `path` whole, links followed.
bool read_path(const std::string& path, std::string& content) {
    const Target parts = split_path(to_wide(path));
    if (parts.pattern.empty())
        return false;
    FolderFailure failure;
    const FolderOwner folder(folder_open(parts.folder, failure));
    return folder && file_read_whole(*folder, parts.pattern, path, true, rules_file_limit, content);
}

IgnoreList list_of(Folder& folder, const std::string& folder_text, const std::string& base) {
    std::string text;
    if (!file_read_whole(folder, ".gitignore", folder_text + ".gitignore", false, rules_file_limit,
                         text))
        return {base, {}};
    return {base, parse_ignore_text(text)};
}

bool absolute_path(const std::string& path) {
    const std::u16string units = to_wide(path);
    if (!units.empty() && is_path_separator(units[0]))
        return true;
    return units.size() > 2 && units[1] == u':' && is_path_separator(units[2]);
}

// The repository that the folder holds in ".git" (a folder, or a file that names one with
// "gitdir:"): its common folder text, where info/ and the configuration are. False where the
// folder holds none, or what it holds is no repository (it has no HEAD).
bool repository_of(Folder& folder, const std::string& folder_text, std::string& common) {
    FolderFailure failure;
    if (!folder_has_entry(folder, ".git", failure))
        return false;
    std::string git_dir = folder_text + ".git" + path_separator;
    std::string pointer;
    if (file_read_whole(folder, ".git", folder_text + ".git", false, rules_file_limit, pointer)) {
        if (!pointer.starts_with("gitdir:"))
            return false;
        std::string named = pointer.substr(7);
        named.erase(0, named.find_first_not_of(" \t"));
        while (!named.empty() && (named.back() == '\n' || named.back() == '\r' ||
                                  named.back() == ' ' || named.back() == '\t'))
            named.pop_back();
        if (named.empty())
            return false;
        git_dir = as_folder_text(absolute_path(named) ? named : folder_text + named);
    }
    const FolderOwner repository(folder_open(git_dir, failure));
    if (!repository || !folder_has_entry(*repository, "HEAD", failure))
        return false;
    common = git_dir;
    std::string shared;
    if (file_read_whole(*repository, "commondir", git_dir + "commondir", false, rules_file_limit,
                        shared)) {
        while (!shared.empty() && (shared.back() == '\n' || shared.back() == '\r'))
            shared.pop_back();
        if (!shared.empty())
            common = as_folder_text(absolute_path(shared) ? shared : git_dir + shared);
    }
    return true;
}

// A path in the configuration: "~/" stands for the home folder.
bool config_path(std::string value, const std::string& relative_to, std::string& path) {
    if (value.starts_with("~/")) {
        std::string home;
        if (!environment_value("HOME", home))
            return false;
        value = as_folder_text(home) + value.substr(2);
    }
    path = value.empty() || absolute_path(value) ? value : relative_to + value;
    return !path.empty();
}

bool set_value(const char* name) {
    std::string value;
    if (!environment_value(name, value))
        return false;
    for (char& unit : value)
        unit = static_cast<char>(unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit);
    return !value.empty() && value != "0" && value != "false" && value != "no" && value != "off";
}

// The folder part of a path, with its separator; empty for a bare name. On the wide form: in a
// double-byte code page the second byte of a character may be 0x5C.
std::string folder_of(const std::string& path) {
    const std::u16string units = to_wide(path);
    std::size_t end = units.size();
    while (end > 0 && !is_path_separator(units[end - 1]))
        --end;
    return to_narrow(std::u16string_view(units).substr(0, end));
}

// core.excludesFile as the configuration file gives it, in its order with the files that its
// include.path values name (relative to its own folder), as git reads them, 10 deep at most.
void take_excludes_file(const std::string& config_file, bool& given, std::string& value,
                        int depth = 0) {
    std::string text;
    if (depth > 10 || !read_path(config_file, text))
        return;
    for (ConfigEntry& entry : config_entries(text)) {
        if (entry.section == "core" && entry.key == "excludesfile") {
            value = std::move(entry.value);
            given = true;
        } else if (entry.section == "include" && entry.key == "path") {
            std::string included;
            if (config_path(entry.value, folder_of(config_file), included))
                take_excludes_file(included, given, value, depth + 1);
        }
    }
}

// core.excludesFile as the system's and the user's configuration give it.
void read_user_config(IgnoreState& state) {
    if (state.user_config_read)
        return;
    state.user_config_read = true;
    bool& given = state.user_excludes_given;
    if (git_system_config[0] != '\0' && !set_value("GIT_CONFIG_NOSYSTEM"))
        take_excludes_file(git_system_config, given, state.user_excludes);
    std::string home;
    std::string config_home;
    const bool has_home = environment_value("HOME", home);
    if (environment_value("XDG_CONFIG_HOME", config_home) && !config_home.empty())
        take_excludes_file(as_folder_text(config_home) + "git" + path_separator + "config", given,
                           state.user_excludes);
    else if (has_home)
        take_excludes_file(as_folder_text(home) + ".config" + path_separator + "git" +
                               path_separator + "config",
                           given, state.user_excludes);
    if (has_home)
        take_excludes_file(as_folder_text(home) + ".gitconfig", given, state.user_excludes);
}

// The rules for the whole work tree at `top`, whose repository's common folder is `common`.
std::vector<IgnoreList> tree_excludes(IgnoreState& state, const std::string& top,
                                      const std::string& common) {
    std::vector<IgnoreList> excludes;
    std::string text;
    if (read_path(common + "info" + path_separator + "exclude", text))
        excludes.push_back({"", parse_ignore_text(text)});
    read_user_config(state);
    bool given = state.user_excludes_given;
    std::string value = state.user_excludes;
    take_excludes_file(common + "config", given, value);
    std::string file;
    if (given) {
        if (!config_path(value, top, file))
            return excludes;
    } else {
        std::string home;
        std::string config_home;
        if (environment_value("XDG_CONFIG_HOME", config_home) && !config_home.empty())
            file = as_folder_text(config_home) + "git" + path_separator + "ignore";
        else if (environment_value("HOME", home))
            file = as_folder_text(home) + ".config" + path_separator + "git" + path_separator +
                   "ignore";
        else
            return excludes;
    }
    if (read_path(file, text))
        excludes.push_back({"", parse_ignore_text(text)});
    return excludes;
}

// The folder text of the folder above the full path, and the name of the last folder in it;
// false at a root.
bool parent_of(const std::string& full, std::string& parent, std::string& name) {
    const Target parts = split_path(to_wide(full));
    if (parts.pattern.empty() || parts.folder.empty())
        return false;
    parent = parts.folder;
    name = parts.pattern;
    return true;
}

} // namespace

void ignore_start(IgnoreState& state, Folder& folder, const std::string& folder_text) {
    state.scopes.clear();
    IgnoreScope scope;
    std::string full;
    std::string common;
    std::vector<std::string> names; // of the folders from the top down to the walk's
    std::string top;
    bool found = repository_of(folder, folder_text, common);
    if (!found && full_folder_path(folder_text, full)) {
        std::string at = full;
        std::string parent;
        std::string name;
        while (!found && parent_of(at, parent, name)) {
            names.insert(names.begin(), name);
            FolderFailure failure;
            const FolderOwner above(folder_open(parent, failure));
            found = above && repository_of(*above, parent, common);
            if (found)
                top = parent;
            at = parent;
            if (at.size() > 1 && ends_with_separator(at))
                at.pop_back(); // a root keeps its separator, and has no parent
        }
    } else if (found) {
        top = folder_text;
    }
    if (!found) {
        scope.folders.push_back(list_of(folder, folder_text, ""));
        state.scopes.push_back(std::move(scope));
        return;
    }
    scope.excludes = tree_excludes(state, top, common);
    std::string text = top;
    for (const std::string& name : names) {
        FolderFailure failure;
        const FolderOwner above(folder_open(text, failure));
        if (above)
            scope.folders.push_back(list_of(*above, text, scope.relative));
        scope.relative += name + "/";
        text += name + path_separator;
    }
    scope.folders.push_back(list_of(folder, folder_text, scope.relative));
    state.scopes.push_back(std::move(scope));
}

bool ignore_entry(IgnoreState& state, const std::string& name, bool folder) {
    if (state.scopes.empty())
        return false;
    const IgnoreScope& scope = state.scopes.back();
    state.path.assign(scope.relative).append(name);
    return path_ignored(scope.folders, scope.excludes, state.path, folder, names_ignore_case);
}

IgnoreMark ignore_enter(IgnoreState& state, Folder& folder, const std::string& folder_text,
                        const std::string& name) {
    IgnoreMark mark;
    if (std::string common; repository_of(folder, folder_text, common)) {
        IgnoreScope scope;
        scope.excludes = tree_excludes(state, folder_text, common);
        scope.folders.push_back(list_of(folder, folder_text, ""));
        state.scopes.push_back(std::move(scope));
        mark.new_scope = true;
        return mark;
    }
    IgnoreScope& scope = state.scopes.back();
    mark.relative_length = scope.relative.size();
    scope.relative += name + "/";
    IgnoreList list = list_of(folder, folder_text, scope.relative);
    if (!list.patterns.empty()) {
        scope.folders.push_back(std::move(list));
        mark.new_list = true;
    }
    return mark;
}

void ignore_leave(IgnoreState& state, const IgnoreMark& mark) {
    if (mark.new_scope) {
        state.scopes.pop_back();
        return;
    }
    IgnoreScope& scope = state.scopes.back();
    if (mark.new_list)
        scope.folders.pop_back();
    scope.relative.resize(mark.relative_length);
}
