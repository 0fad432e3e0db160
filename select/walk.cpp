#include "select/walk.h"

#include "output/channels.h"
#include "output/json.h"
#include "output/progress.h"
#include "platform/folders.h"
#include "platform/input.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wildcard.h"
#include "replace/conversion.h"
#include "replace/rewrite.h"
#include "replace/workers.h"
#include "select/entry_rules.h"
#include "select/file_list.h"
#include "select/ignore_files.h"

#include <algorithm>
#include <initializer_list>
#include <set>

namespace {

using FolderSet = std::set<FileIdentity>;

struct Walk {
    RunState& state;
    FilesMet& files;
    Workers* workers; // null: the files are rewritten on the walk's own thread (a list's only)
    const std::string& pattern;
    bool recurse;
    FolderSet walked;
    bool told_folder_limit = false; // the walk has said that it passes folders over
    IgnoreState* ignore = nullptr;  // with --gitignore: the rules where the walk is
};

// True when --gitignore leaves the entry out; without it, notes a .gitignore file that a listing
// meets.
bool ignored(Walk& walk, const FolderEntry& entry) {
    if (walk.ignore == nullptr) {
        if (gitignore_name(entry.name))
            walk.state.tallies.gitignore_met = true;
        return false;
    }
    // A link is no folder to git, whatever it leads to.
    const bool folder =
        (entry.attributes & (attribute_folder | attribute_link)) == attribute_folder;
    return entry.name != "." && entry.name != ".." &&
           ignore_entry(*walk.ignore, entry.name, folder);
}

// Hands the file on to the workers, or rewrites it here.
void hand_on(Walk& walk, const std::shared_ptr<Folder>& folder, const FolderEntry& entry,
             const std::string& path, bool follow_link, bool listed) {
    if (walk.workers != nullptr)
        workers_take(*walk.workers,
                     std::make_shared<const FolderFiles>(FolderFiles{folder, "", entry.name, path}),
                     0, static_cast<std::uint32_t>(entry.name.size()), entry.attributes,
                     follow_link, listed);
    else
        rewrite_file(walk.state, walk.files, *folder, entry.name, entry.attributes, path,
                     follow_link, listed);
}

// `named`: the pattern is the name the user's path gave, so the entry it names is followed when
// it is a link, and never left out.
void walk_level(Walk& walk, const std::shared_ptr<Folder>& shared, const std::string& folder_text,
                bool named) {
    RunState& state = walk.state;
    Folder& folder = *shared;
    const std::string& pattern = walk.pattern;
    const bool recurse = walk.recurse;
    // A folder whose text is too long for a listing is passed over, and said to be.
    if (folder_text.size() + std::max<std::size_t>(pattern.size(), 1) > query_text_limit) {
        note_unlisted(state.tallies, folder_text, {folder_fault_other, "its path is too long"});
        return;
    }
    progress_folder(folder_text);
    FileIdentity identity;
    // A folder reached again (through a mount, say) is not walked twice, so nothing loops.
    if (recurse && folder_identity(folder, identity) && !walk.walked.insert(identity).second)
        return;
    for_each_entry(folder, folder_text, pattern, listing_for_files, [&](const FolderEntry& entry) {
        end_run_if_asked(state, nullptr);
        if (!named && version_control_name(entry.name))
            return;
        if (!named &&
            excluded(state.settings, entry.name, (entry.attributes & attribute_folder) != 0)) {
            if (entry.name != "." && entry.name != "..")
                ++state.tallies.excluded_count; // a folder's own entries are no files of its
            return;
        }
        if (!named && ignored(walk, entry)) {
            ++state.tallies.ignored_count;
            return;
        }
        if ((entry.attributes & attribute_folder) != 0) {
            ++state.tallies.folder_count;
            return;
        }
        ++state.tallies.file_count;
        // Only the one file that the path names itself, without a recursive walk, is rewritten
        // whatever it holds; a listing selects the others.
        hand_on(walk, shared, entry, folder_text + entry.name,
                named && (entry.attributes & attribute_link) != 0, !named || recurse);
    });
    if (!recurse)
        return;
    if (FolderFailure failure; !folder_listable(folder, failure)) {
        note_unlisted(state.tallies, folder_text, failure); // its subfolders can't be found
        return;
    }
    const std::uint32_t not_entered =
        attribute_link | attribute_no_open | (state.settings.hidden ? 0 : attribute_hidden);
    for_each_entry(folder, folder_text, "*", listing_for_folders, [&](const FolderEntry& entry) {
        end_run_if_asked(state, nullptr);
        if (walk.ignore == nullptr && gitignore_name(entry.name))
            state.tallies.gitignore_met = true; // where the pattern's listing did not meet it
        if ((entry.attributes & attribute_folder) == 0 || (entry.attributes & not_entered) != 0 ||
            entry.name == "." || entry.name == ".." || version_control_name(entry.name))
            return;
        if (excluded(state.settings, entry.name, (entry.attributes & attribute_folder) != 0)) {
            if (!wildcard_match(entry.name, pattern))
                ++state.tallies.excluded_count; // not met by the pattern's listing above
            return;
        }
        if (walk.ignore != nullptr && ignored(walk, entry)) {
            if (!wildcard_match(entry.name, pattern))
                ++state.tallies.ignored_count;
            return;
        }
        const std::string child_text = folder_text + entry.name + path_separator;
        FolderFailure failure;
        std::shared_ptr<Folder> child(folder_open_child(folder, entry.name, child_text, failure),
                                      FolderCloser{});
        if (child) {
            if (walk.ignore == nullptr) {
                walk_level(walk, child, child_text, false);
            } else {
                const IgnoreMark mark = ignore_enter(*walk.ignore, *child, child_text, entry.name);
                walk_level(walk, child, child_text, false);
                ignore_leave(*walk.ignore, mark);
            }
        } else if (failure.fault == folder_fault_out_of_handles) {
            ++state.tallies.folders_passed_over;
            if (!walk.told_folder_limit) {
                walk.told_folder_limit = true;
                error_write_line("the system lets this process open no more "
                                 "folders; " +
                                 child_text + " and folders as deep are passed over");
            }
        } else if (failure.fault != folder_fault_missing &&
                   failure.fault != folder_fault_not_folder) {
            note_unlisted(state.tallies, child_text,
                          failure); // gone or replaced since it was listed: no loss
        }
    });
}

// A name of a list in its parts: where it starts, the folders below that, and its last part.
struct NameParts {
    std::string anchor;               // empty (the current folder), or its root, "." and ".."
                                      // parts, each with its separator
    std::vector<std::string> folders; // the folders on the way, each as a walk enters it
    std::string leaf;                 // empty where the name ends with a separator
};

bool plain_folder_piece(std::u16string_view piece) {
    return !piece.empty() && piece != u"." && piece != u"..";
}

NameParts name_parts(const std::string& name) {
    const std::u16string units = to_wide(name);
    std::vector<std::u16string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < units.size(); ++i)
        if (is_path_separator(units[i])) {
            pieces.push_back(std::u16string_view(units).substr(start, i - start));
            start = i + 1;
        }
    NameParts parts;
    parts.leaf = to_narrow(std::u16string_view(units).substr(start));
    // Where the folders on the way begin: past a root, a drive, "." and "..". A name that climbs
    // back later on ("a/../b"), or a share's "\\server\share", starts where its folder part
    // ends.
    std::size_t first = 0;
    std::size_t anchor_end = 0;
    const bool drive_first = !pieces.empty() && pieces[0].size() == 2 && pieces[0][1] == u':';
    while (first < pieces.size() &&
           (!plain_folder_piece(pieces[first]) || (first == 0 && drive_first))) {
        anchor_end += pieces[first].size() + 1;
        ++first;
    }
    const bool share = !repeated_separators_are_one && units.size() > 1 &&
                       is_path_separator(units[0]) && is_path_separator(units[1]);
    bool plain = !share;
    for (std::size_t i = first; i < pieces.size(); ++i)
        plain = plain && pieces[i] != u"..";
    if (!plain) {
        parts.anchor = to_narrow(std::u16string_view(units).substr(0, start));
        return parts;
    }
    parts.anchor = to_narrow(std::u16string_view(units).substr(0, anchor_end));
    for (std::size_t i = first; i < pieces.size(); ++i)
        if (plain_folder_piece(pieces[i])) // "a//b" and "a/./b" name "a/b"
            parts.folders.push_back(to_narrow(pieces[i]));
    return parts;
}

// A folder on the way of a list's names, entered as a walk enters it.
struct ListStep {
    std::string name;
    std::string text; // its folder text
    std::shared_ptr<Folder> folder;
    IgnoreMark mark;
};

// Where the list's last name led: its anchor and the folders below it, kept open while the next
// names lead there too, as a sorted list's do.
struct ListPlace {
    bool started = false;
    std::string anchor;
    std::shared_ptr<Folder> anchor_folder;
    FolderFailure anchor_failure; // why the anchor could not be opened
    std::vector<ListStep> steps;
    IgnoreState ignore;
};

void leave_steps(Walk& walk, ListPlace& place, std::size_t kept) {
    while (place.steps.size() > kept) {
        if (walk.ignore != nullptr)
            ignore_leave(*walk.ignore, place.steps.back().mark);
        place.steps.pop_back();
    }
}

// A name of the list that names nothing: a failure, said on standard error and, in a JSON record,
// as the object of a file that failed for it, in the list's order: the files before it are out
// first, at every thread count.
void name_not_found(Walk& walk, const std::string& name, const FolderFailure& failure) {
    RunState& state = walk.state;
    ++state.tallies.names_not_found;
    ++state.tallies.reason_counts[static_cast<std::size_t>(skip_not_found)];
    if (walk.workers != nullptr && !workers_drain(*walk.workers))
        return; // the run stops
    const std::string text =
        failure.fault == folder_fault_missing || failure.fault == folder_fault_none
            ? "no such file: '" + name + "'"
            : "can't reach '" + name + "': " + failure.reason;
    error_write_line(
        text, "{\"type\":\"file\",\"path\":" + json_text(name) +
                  ",\"outcome\":\"failed\",\"reason\":\"not_found\",\"detail\":" + json_text(text) +
                  ",\"occurrences\":0,\"bytes_before\":0,\"bytes_after\":0}");
}

// A name of the list that the program can't reach exactly: a file skipped for it, in its turn
// among the others, with its result line.
void name_not_reached(Walk& walk, const std::string& name) {
    RunState& state = walk.state;
    if (walk.workers != nullptr && !workers_drain(*walk.workers))
        return; // the run stops
    FileReport report;
    report.outcome = outcome_skipped;
    report.reason = skip_unreachable_name;
    ++state.tallies.file_count;
    count_file(state, name, report);
    write_result(state, name, report, {});
}

// Enters the folders on the name's way, as far as the last name's way is not shared; false when
// one of them is left out, or can't be entered (said and counted).
bool reach_folder(Walk& walk, ListPlace& place, const NameParts& parts, const std::string& name) {
    RunState& state = walk.state;
    if (!place.started || place.anchor != parts.anchor) {
        leave_steps(walk, place, 0);
        place.started = true;
        place.anchor = parts.anchor;
        place.anchor_failure = {};
        place.anchor_folder.reset(folder_open(parts.anchor, place.anchor_failure), FolderCloser{});
        if (place.anchor_folder && walk.ignore != nullptr)
            ignore_start(*walk.ignore, *place.anchor_folder, parts.anchor);
    }
    if (!place.anchor_folder) {
        name_not_found(walk, name, place.anchor_failure);
        return false;
    }
    std::size_t shared = 0;
    while (shared < place.steps.size() && shared < parts.folders.size() &&
           place.steps[shared].name == parts.folders[shared])
        ++shared;
    leave_steps(walk, place, shared);
    for (std::size_t i = shared; i < parts.folders.size(); ++i) {
        const std::string& piece = parts.folders[i];
        Folder& parent = i == 0 ? *place.anchor_folder : *place.steps[i - 1].folder;
        const std::string& parent_text = i == 0 ? place.anchor : place.steps[i - 1].text;
        if (version_control_name(piece))
            return false;
        if (excluded(state.settings, piece, true)) {
            ++state.tallies.excluded_count;
            return false;
        }
        if (walk.ignore != nullptr && ignore_entry(*walk.ignore, piece, true)) {
            ++state.tallies.ignored_count;
            return false;
        }
        const std::string text = parent_text + piece + path_separator;
        FolderFailure failure;
        std::shared_ptr<Folder> child(folder_open_child(parent, piece, text, failure),
                                      FolderCloser{});
        // A link on the way is the user's to name, as in the path of a walk.
        if (!child)
            child.reset(folder_open(text, failure), FolderCloser{});
        if (!child) {
            name_not_found(walk, name, failure);
            return false;
        }
        ListStep step{piece, text, child, {}};
        if (walk.ignore != nullptr)
            step.mark = ignore_enter(*walk.ignore, *child, text, piece);
        place.steps.push_back(std::move(step));
    }
    return true;
}

// The entry `leaf` of the folder, found by its very name.
bool find_entry(Folder& folder, const std::string& leaf, FolderEntry& entry) {
    if (!folder_search_first(folder, leaf, listing_for_files, entry))
        return false;
    while (has_wildcard(leaf) && entry.name != leaf)
        if (!folder_search_next(folder, entry))
            return false;
    return true;
}

void take_listed_name(Walk& walk, ListPlace& place, const std::string& name, bool exact) {
    RunState& state = walk.state;
    end_run_if_asked(state, walk.workers);
    if (exact && name.empty())
        return;
    if (!exact) {
        error_write_line("a name in the list holds a character that the ANSI code page cannot "
                         "hold exactly: '" +
                         name + "'");
        name_not_reached(walk, name);
        return;
    }
    const NameParts parts = name_parts(name);
    if (!reach_folder(walk, place, parts, name))
        return;
    const std::string& leaf = parts.leaf;
    if (leaf.empty() || leaf == "." || leaf == "..") {
        error_write_line("'" + name + "' is a folder; passed over");
        return;
    }
    if (version_control_name(leaf))
        return;
    if (excluded(state.settings, leaf, false)) {
        ++state.tallies.excluded_count;
        return;
    }
    // Win32 finds "a.txt" for "a.txt." and "a.txt ": such a name is skipped, as a walk skips it.
    if (names_ignore_case && (leaf.back() == '.' || leaf.back() == ' ')) {
        name_not_reached(walk, name);
        return;
    }
    const std::shared_ptr<Folder>& folder =
        place.steps.empty() ? place.anchor_folder : place.steps.back().folder;
    FolderEntry entry{};
    if (!find_entry(*folder, leaf, entry)) {
        FolderFailure failure;
        folder_has_entry(*folder, leaf, failure);
        name_not_found(walk, name, failure);
        return;
    }
    if (ignored(walk, entry)) {
        ++state.tallies.ignored_count;
        return;
    }
    if ((entry.attributes & (attribute_folder | attribute_link)) == attribute_folder) {
        error_write_line("'" + name + "' is a folder; passed over");
        return;
    }
    ++state.tallies.file_count;
    hand_on(walk, folder, entry, name, false, true); // a list selects, as a listing does
}

} // namespace

void walk_list(RunState& state, FilesMet& files, Workers* workers, ListInput& list) {
    {
        static const std::string no_pattern;
        Walk walk{state, files, workers, no_pattern, false, {}};
        ListPlace place;
        if (state.settings.gitignore)
            walk.ignore = &place.ignore;
        NameCutter cutter;
        cutter.null_names = state.settings.null_names;
        cutter.windows_text = name_lists_are_ansi;
        const TakeName take = [&](const std::string& name, bool exact) {
            take_listed_name(walk, place, name, exact);
        };
        // The list is read whole before any file is touched: a list that names itself, or a file
        // it is made from, is then read as it was, not as the run rewrites it.
        std::string names;
        std::string buffer(1 << 16, '\0');
        bool whole = false;
        std::string reason;
        for (;;) {
            std::size_t got = 0;
            if (!list_input_read(list, buffer.data(), buffer.size(), got, reason))
                break;
            if (got == 0) {
                whole = true;
                break;
            }
            names.append(buffer, 0, got);
        }
        names_cut(cutter, names, take);
        if (whole) {
            names_finish(cutter, take);
        } else {
            error_write_line("the list of files could not be read to its end: " + reason +
                             "; the names before were done");
            state.tallies.list_unread = true;
        }
        leave_steps(walk, place, 0);
    }
    if (workers != nullptr)
        workers_finish(*workers);
    end_run_if_asked(state, workers);
}

void end_run_if_asked(const RunState& state, Workers* workers) {
    if (!termination_requested())
        return;
    if (workers != nullptr)
        workers_stop(*workers);
    progress_stop();
    const std::string cause = termination_cause();
    const std::string stopped = "stopped by " + cause;
    const std::int32_t count = state.tallies.replaced_count;
    // The lines of files that changed, or may have, and could not be written are named last.
    const std::int32_t lost = lost_record_count();
    const std::string text =
        state.settings.preview
            ? stopped + "; this preview changed no file"
            : stopped + "; " + std::to_string(count) + (count == 1 ? " file" : " files") +
                  " rewritten; files without a result line were not changed" +
                  (lost == 0 ? ""
                             : ", but for the " + (lost == 1 ? "one" : std::to_string(lost)) +
                                   " named below");
    error_write_line(text, "{\"type\":\"stopped\",\"signal\":" + json_quoted(cause) +
                               ",\"preview\":" + (state.settings.preview ? "true" : "false") +
                               ",\"replaced\":" + std::to_string(count) +
                               ",\"text\":" + json_text(text) + "}");
    report_lost_output();
    termination_finish();
}

void walk_folder(RunState& state, FilesMet& files, const std::shared_ptr<Folder>& top,
                 const std::string& folder, const std::string& pattern, bool recurse) {
    if (top) {
        Walk walk{state, files, nullptr, pattern, recurse, {}};
        IgnoreState ignore;
        if (state.settings.gitignore) {
            ignore_start(ignore, *top, folder);
            walk.ignore = &ignore;
        }
        walk_level(walk, top, folder, !has_wildcard(pattern));
    }
    end_run_if_asked(state, nullptr); // a run that ends by a signal has no summary line
}
