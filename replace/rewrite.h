#pragma once
#include "cli/run_state.h"

#include <cstdint>
#include <string>

// What happened to one file; the message of each value follows the path in its result line.
enum FileOutcome : std::int32_t {
    outcome_nothing_to_do = 0,
    outcome_narrow_done = 1,
    outcome_wide_done = 2,
    outcome_skipped = 3,
    outcome_unchanged_after_failure = 4, // the new content could not be made or written
    outcome_may_be_damaged = 5,          // and the old content could not be put back
    outcome_link_not_followed = 6,       // a link met in a listing: never opened
    outcome_same_file = 7,               // a file already met in this run under another name
    outcome_narrow_would_be_done = 8,    // a preview found the find text
    outcome_wide_would_be_done = 9,
};

std::string outcome_message(std::int32_t outcome);

struct Folder;

// Processes the entry `name` of `folder`, listed with `attributes`, whose full path is `path`:
// opens the file with sole use, reads it whole, replaces every occurrence of the find text and
// writes it back in place when it held one, then prints its result line. A file that can't be
// written whole is put back as it was; a preview stops where the writing would begin. A link is
// opened only when `follow_link` is set; an entry that is no regular file, and a file already met
// in this run, are never rewritten.
void rewrite_file(RunState& state, Folder& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link);
