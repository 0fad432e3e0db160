#pragma once
#include "cli/run_state.h"

#include <cstdint>
#include <memory>
#include <string>

struct Folder;
struct FilesMet;
struct ListInput;
struct Workers;

// Counts every entry that the pattern selects in the open folder `top`, whose folder text is
// `folder` (and, with recurse, in every folder below it that is entered), and hands each file to
// the rewrite, depth first, as the listing yields them. Entries named by version control's own
// folders, and those that an exclusion names, are left out wherever a listing meets them, unless
// the path names them itself. Null `top` walks nothing. On the caller's thread alone; `files` is
// what the rewrite keeps of the files met.
void walk_folder(RunState& state, FilesMet& files, const std::shared_ptr<Folder>& top,
                 const std::string& folder, const std::string& pattern, bool recurse);

// Rewrites the files that the list names (one name a line, or with -0 each ended by a NUL),
// relative to the current folder, in the list's order, each met as a walk meets an entry: a link
// is not followed, and the version-control rule, the exclusions and, with --gitignore, git's
// ignore files apply to each folder on its way and to its last part. Every file is rewritten once,
// however many names lead to it. A name that names nothing is a failure and a folder is passed
// over, each with a line on standard error; an empty name is skipped. With `workers`, the files are
// rewritten on their threads, and every line is out when the walk returns. A read error partway
// ends the list where it stands, said on standard error, with `list_unread` set.
void walk_list(RunState& state, FilesMet& files, Workers* workers, ListInput& list);

// Ends the run if a signal asked for it: the workers stop, the lines so far go out, then a line on
// standard error saying what was done, and no summary.
void end_run_if_asked(const RunState& state, Workers* workers);
