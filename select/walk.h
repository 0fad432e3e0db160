#pragma once
#include "cli/run_state.h"

#include <string>

// Counts every entry that the pattern selects in the folder (and, with recurse, in every folder
// below it that isn't hidden) and hands each file to the rewrite, depth first, as the listing
// yields them. False, with the reason on standard error, when the walk could not begin: the folder
// can't be opened for lack of descriptors.
bool walk_folder(RunState& state, const std::string& folder, const std::string& pattern,
                 bool recurse);
