#include "select/walk.h"

#include "output/channels.h"
#include "platform/folders.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wildcard.h"
#include "replace/rewrite.h"
#include "replace/workers.h"

#include <algorithm>
#include <initializer_list>
#include <set>

namespace {

using FolderSet = std::set<FileIdentity>;

// Calls `visit` for every entry of the folder that the pattern names; a query too long for the
// platform is passed over, never shortened, since a shortened one names other entries.
template <typename Visit>
void for_each_entry(Folder& folder, const std::string& folder_text, const std::string& pattern,
                    ListingUse use, Visit visit) {
    if (folder_text.size() + pattern.size() > query_text_limit)
        return;
    FolderEntry entry{};
    if (!folder_search_first(folder, pattern, use, entry))
        return;
    do {
        visit(entry);
    } while (folder_search_next(folder, entry));
}

bool has_wildcard(const std::string& pattern) {
    return pattern.find_first_of("*?") != std::string::npos;
}

// The folders of version control hold its own copies of the files: never entered nor selected.
bool version_control_name(const std::string& name) {
    for (const char* kept : {".git", ".hg", ".svn"})
        if (wildcard_match(name, kept))
            return true;
    return false;
}

bool excluded(const RunState& state, const std::string& name) {
    for (const std::string& pattern : state.settings.excludes)
        if (wildcard_match(name, pattern))
            return true;
    return false;
}

void note_unlisted(RunState& state, const std::string& folder_text, const FolderFailure& failure) {
    if (state.tallies.unlisted_count++ > 0)
        return;
    // Without its trailing separator, as a user names a folder.
    state.tallies.first_unlisted = folder_text.substr(0, folder_text.size() - 1);
    state.tallies.first_unlisted_reason = failure.reason;
}

struct Walk {
    RunState& state;
    FilesMet& files;
    Workers* workers; // null: the files are rewritten on the walk's own thread
    const std::string& pattern;
    bool recurse;
    FolderSet walked;
    bool told_folder_limit = false; // the walk has said that it passes folders over
};

// Hands the file on to the workers, or rewrites it here.
void hand_on(Walk& walk, const std::shared_ptr<Folder>& folder, const FolderEntry& entry,
             const std::string& path, bool follow_link) {
    if (walk.workers != nullptr)
        workers_take(*walk.workers, folder, entry.name, entry.attributes, path, follow_link);
    else
        rewrite_file(walk.state, walk.files, *folder, entry.name, entry.attributes, path,
                     follow_link);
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
        note_unlisted(state, folder_text, {folder_fault_other, "its path is too long"});
        return;
    }
    FileIdentity identity;
    // A folder reached again (through a mount, say) is not walked twice, so nothing loops.
    if (recurse && folder_identity(folder, identity) && !walk.walked.insert(identity).second)
        return;
    for_each_entry(folder, folder_text, pattern, listing_for_files, [&](const FolderEntry& entry) {
        end_run_if_asked(state, walk.workers);
        if (!named && version_control_name(entry.name))
            return;
        if (!named && excluded(state, entry.name)) {
            if (entry.name != "." && entry.name != "..")
                ++state.tallies.excluded_count; // a folder's own entries are no files of its
            return;
        }
        if ((entry.attributes & attribute_folder) != 0) {
            ++state.tallies.folder_count;
            return;
        }
        ++state.tallies.file_count;
        hand_on(walk, shared, entry, folder_text + entry.name,
                named && (entry.attributes & attribute_link) != 0);
    });
    if (!recurse)
        return;
    if (FolderFailure failure; !folder_listable(folder, failure)) {
        note_unlisted(state, folder_text, failure); // its subfolders can't be found
        return;
    }
    const std::uint32_t not_entered =
        attribute_link | attribute_no_open | (state.settings.hidden ? 0 : attribute_hidden);
    for_each_entry(folder, folder_text, "*", listing_for_folders, [&](const FolderEntry& entry) {
        end_run_if_asked(state, walk.workers);
        if ((entry.attributes & attribute_folder) == 0 || (entry.attributes & not_entered) != 0 ||
            entry.name == "." || entry.name == ".." || version_control_name(entry.name))
            return;
        if (excluded(state, entry.name)) {
            if (!wildcard_match(entry.name, pattern))
                ++state.tallies.excluded_count; // not met by the pattern's listing above
            return;
        }
        const std::string child_text = folder_text + entry.name + path_separator;
        FolderFailure failure;
        std::shared_ptr<Folder> child(folder_open_child(folder, entry.name, child_text, failure),
                                      FolderCloser{});
        // Files handed on hold their folders open. Where no descriptor is left for this one, or
        // it leaves too few for the files (two each at most), it is opened again once they are
        // done, with no more folders open than a walk on one thread holds.
        if (walk.workers != nullptr &&
            (child ? !process_can_open(2) : failure.fault == folder_fault_out_of_handles)) {
            child.reset();
            if (!workers_drain(*walk.workers))
                return; // the run stops
            failure = {};
            child.reset(folder_open_child(folder, entry.name, child_text, failure), FolderCloser{});
        }
        if (child) {
            walk_level(walk, child, child_text, false);
        } else if (failure.fault == folder_fault_out_of_handles) {
            if (!walk.told_folder_limit) {
                walk.told_folder_limit = true;
                error_write_line("the system lets this process open no more "
                                 "folders; " +
                                 child_text + " and folders as deep are passed over");
            }
        } else if (failure.fault != folder_fault_missing &&
                   failure.fault != folder_fault_not_folder) {
            note_unlisted(state, child_text,
                          failure); // gone or replaced since it was listed: no loss
        }
    });
}

} // namespace

void end_run_if_asked(const RunState& state, Workers* workers) {
    if (!termination_requested())
        return;
    if (workers != nullptr)
        workers_stop(*workers);
    const std::string stopped = "stopped by " + termination_cause();
    const std::int32_t count = state.tallies.replaced_count;
    // The lines of files that changed, or may have, and could not be written are named last.
    const std::int32_t lost = lost_record_count();
    if (state.settings.preview)
        error_write_line(stopped + "; this preview changed no file");
    else
        error_write_line(
            stopped + "; " + std::to_string(count) + (count == 1 ? " file" : " files") +
            " rewritten; files without a result line were not changed" +
            (lost == 0
                 ? ""
                 : ", but for the " + (lost == 1 ? "one" : std::to_string(lost)) + " named below"));
    report_lost_output();
    termination_finish();
}

void walk_folder(RunState& state, std::int32_t threads, const std::shared_ptr<Folder>& top,
                 const std::string& folder, const std::string& pattern, bool recurse) {
    FilesMet files;
    if (top)
        files.mounted = files_mounted_under(*top);
    const WorkersOwner workers(threads > 1 ? workers_start(state, files, threads) : nullptr);
    if (top) {
        Walk walk{state, files, workers.get(), pattern, recurse, {}};
        walk_level(walk, top, folder, !has_wildcard(pattern));
    }
    if (workers)
        workers_finish(*workers);
    end_run_if_asked(state, workers.get()); // a run that ends by a signal has no summary line
}
