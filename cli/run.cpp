#include "cli/run.h"

#include "cli/arguments.h"
#include "cli/banner.h"
#include "cli/command.h"
#include "output/channels.h"
#include "platform/channels.h"
#include "platform/folders.h"
#include "platform/input.h"
#include "platform/paths.h"
#include "replace/conversion.h"
#include "replace/workers.h"
#include "select/target.h"
#include "select/walk.h"

#include <vector>

namespace {

// A help request reaches a standard output that is no terminal as plain text, as a pager or a
// file wants it.
void show_help() {
    if (command_line_rules.unix_habits && !stdout_is_console())
        write_help_text();
    else
        show_banner(1);
}

// "a", "a or b", "a, b or c".
std::string either_of(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// "1 file", "2 files".
std::string files_text(std::int32_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The folder part as a user names it: without its trailing separators, "." for the current one.
std::string shown_folder(const std::string& folder_text) {
    const std::u16string units = to_wide(folder_text);
    std::size_t end = units.size();
    while (end > 1 && is_path_separator(units[end - 1]))
        --end;
    return end == 0 ? "." : to_narrow(std::u16string_view(units).substr(0, end));
}

// Why a run over the path would not walk what the user meant, or empty: its folder part is not
// there or can't be looked into, a name without wildcards names nothing, or a folder that must be
// listed can't be.
std::string path_refusal(const Settings& settings, const Target& target, Folder* top,
                         const FolderFailure& failure) {
    const std::string folder = "'" + shown_folder(target.folder) + "'";
    const std::string note = target.folder.find_first_of("*?") == std::string::npos
                                 ? ""
                                 : " (wildcards are allowed in the last part of the path only)";
    const auto looked_into = [&](const FolderFailure& why) {
        switch (why.fault) {
        case folder_fault_missing:
            return "no such folder: " + folder + note;
        case folder_fault_not_folder:
            return "not a folder: " + folder + note;
        case folder_fault_name_too_long:
            return "a name in the path is too long: '" + settings.path + "'";
        case folder_fault_out_of_handles:
            return "the system lets this process open no more files: " + folder +
                   " can't be opened";
        default:
            return "can't look into " + folder + ": " + why.reason + note;
        }
    };
    // A path too long to split has neither part.
    if (target.folder.empty() && target.pattern.empty())
        return "the path is longer than the " + std::to_string(split_length_limit) +
               " characters a path may have";
    if (top == nullptr)
        return looked_into(failure);
    const bool literal = target.pattern.find_first_of("*?") == std::string::npos;
    if (literal && !settings.recurse && !target.pattern.empty()) {
        FolderFailure missing;
        if (folder_has_entry(*top, target.pattern, missing))
            return {};
        if (missing.fault == folder_fault_missing)
            return "no such file or folder: '" + settings.path + "'";
        return looked_into(missing);
    }
    if (FolderFailure unlisted; !folder_listable(*top, unlisted))
        return "can't list " + folder + ": " + unlisted.reason;
    return {};
}

void write_summary(const RunState& state) {
    const auto plural = [](std::int32_t count) { return count > 0 ? "s" : ""; };
    stdout_write_line(
        number_text(state.tallies.folder_count) + " folder" + plural(state.tallies.folder_count) +
        "," + number_text(state.tallies.file_count) + " file" + plural(state.tallies.file_count) +
        "," + number_text(state.tallies.replaced_count) +
        (state.settings.preview ? " would be replaced" : " replaced"));
}

// What the summary can't say, on standard error: files passed over for lack of descriptors, files
// not rewritten, folders not listed, a path that matched no file.
void write_run_notes(const RunState& state, const std::string& path) {
    if (!command_line_rules.unix_habits)
        return;
    if (state.tallies.files_passed_over > 0)
        error_write_line("the system lets this process open no more files;" +
                         number_text(state.tallies.files_passed_over) +
                         (state.tallies.files_passed_over == 1 ? " file was" : " files were") +
                         " passed over, the first " + state.tallies.first_file_passed_over);
    if (state.tallies.failed_count > 0)
        error_write_line(files_text(state.tallies.failed_count) + " could not be rewritten");
    if (state.tallies.unlisted_count > 0)
        error_write_line("can't list '" + state.tallies.first_unlisted +
                         "': " + state.tallies.first_unlisted_reason +
                         (state.tallies.unlisted_count > 1
                              ? "; " + std::to_string(state.tallies.unlisted_count) +
                                    " folders could not be listed"
                              : ""));
    if (state.tallies.file_count == 0 && !state.settings.files_from_given)
        error_write_line(
            "no file matched '" + path + "'" +
            (state.tallies.excluded_count > 0
                 ? "; " + std::to_string(state.tallies.excluded_count) + " left out by --exclude"
                 : "") +
            (state.tallies.ignored_count > 0
                 ? "; " + std::to_string(state.tallies.ignored_count) + " left out by --gitignore"
                 : ""));
}

// Said on both programs: a walk that met ignore files without --gitignore.
void write_gitignore_hint(const RunState& state) {
    if (state.tallies.gitignore_met)
        error_write_line("the tree holds .gitignore files; --gitignore leaves out the files they "
                         "name");
}

void take_settings(RunState& state, const Settings& settings) {
    state.settings = settings;
    if (state.settings.wide_mode) {
        state.settings.find_wide = to_wide(state.settings.find_text);
        state.settings.replace_wide = to_wide(state.settings.replace_text);
    }
}

// A run over the files that a list names: a list that can't be opened refuses it, before any file
// is touched; one that can't be read to its end ends it after the names read, as a failure.
std::int32_t run_list(RunState& state, const Settings& settings) {
    std::string reason;
    const ListInputOwner list(list_input_open(settings.files_from, reason));
    if (!list) {
        error_write_line("can't open the list of files '" + settings.files_from + "': " + reason);
        return -1;
    }
    take_settings(state, settings);
    show_banner(0);
    walk_list(state, settings.threads > 0 ? settings.threads : default_workers(false), *list);
    write_summary(state);
    write_run_notes(state, settings.files_from);
    write_gitignore_hint(state);
    return state.tallies.list_unread ? -1 : state.tallies.replaced_count;
}

} // namespace

std::int32_t run_program(RunState& state) {
    const Command command = read_command(command_arguments(), command_tail(), command_line_rules);
    const Settings& settings = command.settings;
    switch (command.kind) {
    case command_help:
        show_help();
        return 0;
    case command_version:
        stdout_write_line(std::string("pellomarch ") + version_text);
        return 0;
    case command_refused:
        error_write_line(command.refusal);
        return -1;
    default:
        break;
    }
    // Resolution only asks the file system, so it comes before the run condition, as the path's
    // own errors come after it.
    Target target;
    if (!settings.path.empty())
        target = resolve_target(settings.path);
    if (command.kind == command_incomplete) {
        show_banner(1);
        if (!command_line_rules.unix_habits)
            return 0;
        error_write_line("no " + either_of(command.missing) +
                         " given; pellomarch -h shows how to call it");
        return -1;
    }
    if (settings.files_from_given)
        return run_list(state, settings);
    FolderFailure failure;
    const std::shared_ptr<Folder> top(folder_open(target.folder, failure), FolderCloser{});
    if (command_line_rules.unix_habits) {
        if (const std::string refusal = path_refusal(settings, target, top.get(), failure);
            !refusal.empty()) {
            error_write_line(refusal);
            return -1;
        }
    }
    take_settings(state, settings);
    show_banner(0);
    // More than one thread only where there can be more than one file.
    const bool one_file =
        !state.settings.recurse && target.pattern.find_first_of("*?") == std::string::npos;
    const std::int32_t threads =
        settings.threads > 0 ? settings.threads : default_workers(one_file);
    walk_folder(state, threads, top, target.folder, target.pattern, state.settings.recurse);
    write_summary(state);
    write_run_notes(state, settings.path);
    write_gitignore_hint(state);
    return state.tallies.replaced_count;
}
