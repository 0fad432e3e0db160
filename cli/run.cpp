#include "cli/run.h"

#include "cli/arguments.h"
#include "cli/banner.h"
#include "cli/command.h"
#include "output/channels.h"
#include "output/json.h"
#include "output/progress.h"
#include "platform/channels.h"
#include "platform/folders.h"
#include "platform/input.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "replace/conversion.h"
#include "replace/rewrite.h"
#include "replace/workers.h"
#include "select/parallel_walk.h"
#include "select/target.h"
#include "select/walk.h"

#include <algorithm>
#include <utility>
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

// "1 byte", "2 bytes".
std::string count_text(std::uint64_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// A switch as the user's program spells it: "-v" on Linux, "/v" on Windows.
std::string switch_text(char letter) {
    return std::string(command_line_rules.unix_habits ? "-" : "/") + letter;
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
    if (state.settings.json)
        return; // its object ends the run's record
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
    if (state.tallies.files_passed_over > 0)
        error_write_line("the system lets this process open no more files;" +
                         number_text(state.tallies.files_passed_over) +
                         (state.tallies.files_passed_over == 1 ? " file was" : " files were") +
                         " passed over, the first " + state.tallies.first_file_passed_over);
    if (state.tallies.unreached_count > 0)
        error_write_line(files_text(state.tallies.unreached_count) +
                         " with a path longer than the system takes could not be opened; the "
                         "first '" +
                         state.tallies.first_unreached + "'");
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

// What the summary doesn't say of the files, on both programs: why files were skipped, the hints
// (a walk that met ignore files without --gitignore, files that begin with a UTF-16 byte-order
// mark), and with -v the run's totals. A quiet run counts only the skips that failed the run, and
// gives no hint.
void write_file_notes(const RunState& state) {
    const Tallies& tallies = state.tallies;
    const Settings& settings = state.settings;
    // The most frequent reason first; reasons as frequent in the order they are tried.
    std::vector<std::pair<std::int32_t, std::int32_t>> reasons;
    std::int32_t skipped = 0;
    // Every reason but a list's missing names, which are said one by one and get no skip line.
    for (std::int32_t reason = skip_not_regular; reason < skip_not_found; ++reason) {
        const std::int32_t count = tallies.reason_counts[static_cast<std::size_t>(reason)];
        if (count == 0 || (settings.quiet && !skip_is_failure(static_cast<SkipReason>(reason))))
            continue;
        reasons.emplace_back(reason, count);
        skipped += count;
    }
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (skipped > 0) {
        std::string text = files_text(skipped) + " skipped";
        for (std::size_t i = 0; i < reasons.size(); ++i)
            text += (i == 0 ? ": " : ", ") + std::to_string(reasons[i].second) + " " +
                    skip_reason_text(static_cast<SkipReason>(reasons[i].first));
        error_write_line(text + (settings.verbose ? "" : "; " + switch_text('v') + " names each"));
    }
    if (!settings.quiet && tallies.gitignore_met)
        error_write_line("the tree holds .gitignore files; --gitignore leaves out the files they "
                         "name");
    if (!settings.quiet && tallies.utf16_files > 0) {
        const bool one = tallies.utf16_files == 1;
        error_write_line(files_text(tallies.utf16_files) + (one ? " begins" : " begin") +
                         " with a UTF-16 byte-order mark and " + (one ? "was" : "were") +
                         " searched as bytes; " + switch_text('u') + " searches " +
                         (one ? "it" : "them") + " as UTF-16");
    }
    if (settings.verbose) {
        const std::string would = settings.preview ? " would be" : "";
        error_write_line(count_text(static_cast<std::uint64_t>(tallies.occurrences), "occurrence") +
                         would + " replaced; " + count_text(tallies.bytes_read, "byte") +
                         " read, " + count_text(tallies.bytes_written, "byte") + would +
                         " written");
    }
}

// True when the run did not do all it was asked: a file's replacement failed, a file could not be
// read or taken for a reason outside the program's own rules, files or folders were passed over
// for lack of descriptors, a folder could not be listed or reached, or a list of files named what
// is not there or could not be read to its end. (Lost lines on standard output fail a run too,
// once they are known to be lost.)
bool run_failed(const Tallies& tallies) {
    return tallies.failed_count > 0 || tallies.files_not_had > 0 || tallies.files_passed_over > 0 ||
           tallies.folders_passed_over > 0 || tallies.unlisted_count > 0 ||
           tallies.unreached_count > 0 || tallies.names_not_found > 0 || tallies.list_unread;
}

// The summary's object: every count of the run, the last object of its record.
void write_json_summary(const RunState& state) {
    const Tallies& tallies = state.tallies;
    const auto count = [](const char* key, auto value) {
        return std::string(",\"") + key + "\":" + std::to_string(value);
    };
    std::string object = "{\"type\":\"summary\",\"preview\":";
    object += state.settings.preview ? "true" : "false";
    object += count("folders", tallies.folder_count) + count("files", tallies.file_count) +
              count("replaced", tallies.replaced_count) + count("failed", tallies.failed_count) +
              count("excluded", tallies.excluded_count) +
              count("unlisted_folders", tallies.unlisted_count) +
              count("passed_over", tallies.files_passed_over);
    // By outcome, the two modes' outcomes together, each key once.
    std::string outcomes;
    for (const char* key : {"replaced", "would_replace", "nothing", "skipped", "failed", "damaged",
                            "link", "same_file"}) {
        std::int32_t files = 0;
        for (std::int32_t outcome = 0; outcome <= outcome_wide_would_be_done; ++outcome)
            if (std::string_view(outcome_key(static_cast<FileOutcome>(outcome))) == key)
                files += tallies.outcome_counts[static_cast<std::size_t>(outcome)];
        outcomes += count(key, files);
    }
    object += ",\"outcomes\":{" + outcomes.substr(1) + "}";
    std::string reasons;
    for (std::int32_t reason = skip_not_regular; reason <= skip_not_found; ++reason)
        reasons += count(skip_reason_key(static_cast<SkipReason>(reason)).c_str(),
                         tallies.reason_counts[static_cast<std::size_t>(reason)]);
    object += ",\"reasons\":{" + reasons.substr(1) + "}";
    object += count("occurrences", tallies.occurrences) +
              count("bytes_before", tallies.bytes_before) +
              count("bytes_after", tallies.bytes_after) + "}";
    json_write_object(object);
}

// A refusal of the run, on standard error and, in a JSON record, as its object.
void refuse(std::string_view text) {
    error_write_line(text, json_note("refusal", text));
}

// The settings of the run in the run-wide record, the banner, and the status line's start.
void start_run(RunState& state, const Settings& settings) {
    state.settings = settings;
    if (state.settings.wide_mode) {
        state.settings.find_wide = to_wide(state.settings.find_text);
        state.settings.replace_wide = to_wide(state.settings.replace_text);
    }
    // A JSON record is all that standard output gets, and the console shows none of it.
    if (!settings.quiet && !settings.json)
        show_banner(0);
    progress_start(state.settings);
}

// After the walk: the summary, the notes on standard error, and the exit status. A run that
// failed ends as a refused one does: its standard error says what went wrong.
std::int32_t finish_run(RunState& state, const std::string& shown) {
    progress_stop();
    write_summary(state);
    write_run_notes(state, shown);
    write_file_notes(state);
    if (state.settings.json)
        write_json_summary(state);
    return run_failed(state.tallies) ? -1 : state.tallies.replaced_count;
}

// A run over the files that a list names: a list that can't be opened refuses it, before any file
// is touched; one that can't be read to its end ends it after the names read, as a failure.
std::int32_t run_list(RunState& state, const Settings& settings) {
    std::string reason;
    const ListInputOwner list(list_input_open(settings.files_from, reason));
    if (!list) {
        refuse("can't open the list of files '" + settings.files_from + "': " + reason);
        return -1;
    }
    start_run(state, settings);
    FilesMet files;
    files.listed = true;
    const std::int32_t threads = settings.threads > 0 ? settings.threads : default_workers(false);
    const WorkersOwner workers(threads > 1 ? workers_start(state, files, threads) : nullptr);
    walk_list(state, files, workers.get(), *list);
    return finish_run(state, settings.files_from);
}

// Walks the folder part with `threads` threads: more than one start the pool, whose threads list
// the folders and rewrite the files; else the walk and the rewrite take turns on this thread.
void run_walk(RunState& state, std::int32_t threads, const std::shared_ptr<Folder>& top,
              const Target& target) {
    FilesMet files;
    if (top)
        files.mounted = files_mounted_under(*top);
    const bool recurse = state.settings.recurse;
    if (threads > 1 && top) {
        const ParallelWalkOwner walk(
            parallel_walk_make(state, threads, top, target.folder, target.pattern, recurse));
        ParallelWalk* steps = walk.get();
        const WorkersOwner workers(
            workers_start(state, files, threads, [steps] { parallel_walk_step(*steps); }));
        if (workers) {
            parallel_walk_start(*walk, *workers);
            if (!parallel_walk_wait(*walk, *workers))
                parallel_walk_stop(*walk); // a signal, or a failure of the run's own
            if (!termination_requested()) {
                workers_walk_done(*workers);
                workers_finish(*workers); // throws a failure that stopped the threads
            }
            end_run_if_asked(state, workers.get()); // a run that ends by a signal has no summary
            return;
        }
    }
    walk_folder(state, files, top, target.folder, target.pattern, recurse);
}

} // namespace

std::int32_t run_program(RunState& state) {
    const Command command = read_command(command_arguments(), command_tail(), command_line_rules);
    const Settings& settings = command.settings;
    switch (command.kind) {
    case command_help:
        show_help();
        if (!command.help_note.empty())
            error_write_line(command.help_note);
        return command.run_asked ? -1 : 0;
    case command_version:
        stdout_write_line(std::string("pellomarch ") + version_text);
        return 0;
    case command_refused:
        if (json_asked(command_arguments()))
            json_output_start();
        refuse(command.refusal);
        return -1;
    default:
        break;
    }
    // Resolution only asks the file system, so it comes before the run condition, as the path's
    // own errors come after it.
    Target target;
    if (!settings.path.empty())
        target = resolve_target(settings.path);
    if (settings.json)
        json_output_start();
    if (command.kind == command_incomplete) {
        show_banner(1);
        if (!command_line_rules.unix_habits)
            return 0;
        refuse("no " + either_of(command.missing) + " given; pellomarch -h shows how to call it");
        return -1;
    }
    if (settings.files_from_given)
        return run_list(state, settings);
    FolderFailure failure;
    const std::shared_ptr<Folder> top(folder_open(target.folder, failure), FolderCloser{});
    if (command_line_rules.unix_habits) {
        if (const std::string refusal = path_refusal(settings, target, top.get(), failure);
            !refusal.empty()) {
            refuse(refusal);
            return -1;
        }
    }
    start_run(state, settings);
    // More than one thread only where there can be more than one file.
    const bool one_file =
        !state.settings.recurse && target.pattern.find_first_of("*?") == std::string::npos;
    const std::int32_t threads =
        settings.threads > 0 ? settings.threads : default_workers(one_file);
    run_walk(state, threads, top, target);
    return finish_run(state, settings.path);
}
