#pragma once
#include "cli/run_state.h"

#include <cstdint>
#include <memory>
#include <string>

struct Folder;
struct Workers;

// Counts every entry that the pattern selects in the open folder `top`, whose folder text is
// `folder` (and, with recurse, in every folder below it that is entered), and hands each file to
// the rewrite, depth first, as the listing yields them. Entries named by version control's own
// folders, and those that an exclusion names, are left out wherever a listing meets them, unless
// the path names them itself. Null `top` walks nothing. With more than one of `threads`, the files
// are rewritten by a pool of that many workers (fewer where the system gives fewer), and every
// line is out when the walk returns.
void walk_folder(RunState& state, std::int32_t threads, const std::shared_ptr<Folder>& top,
                 const std::string& folder, const std::string& pattern, bool recurse);

// Ends the run if a signal asked for it: the workers stop, the lines so far go out, then a line on
// standard error saying what was done, and no summary.
void end_run_if_asked(const RunState& state, Workers* workers);
