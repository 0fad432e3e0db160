#pragma once
// The run-wide record: set by the run driver, counted by the folder walk and the file rewrite.
#include "platform/files.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct RunState {
    bool recurse = false;   // switch /s
    bool wide_mode = false; // switch /u
    bool preview = false;   // switch /n: every file is read and searched, none is written
    bool diff = false;      // switch /d: each change is shown as a unified diff
    bool hidden = false;    // --hidden: hidden folders are entered too
    std::vector<std::string> excludes; // --exclude: names left out wherever a listing meets them
    std::string find_text;
    std::string replace_text;
    std::u16string find_wide; // made from the narrow texts, in wide mode only
    std::u16string replace_wide;
    std::int32_t folder_count = 0;
    std::int32_t file_count = 0;
    std::int32_t replaced_count = 0; // in a preview: the files a run would rewrite
    std::int32_t failed_count = 0;   // files whose new content could not be made or written
    std::int32_t excluded_count = 0; // entries that --exclude left out
    // Subfolders that could not be listed: how many, the first of them and why.
    std::int32_t unlisted_count = 0;
    std::string first_unlisted;
    std::string first_unlisted_reason;
    // Identities of the files met that can be met again: those with more than one name, those
    // reached through a followed link, and those in files_mounted. So a file is rewritten once
    // per run.
    std::set<FileIdentity> files_met;
    // Identities of the files that a mount under the path shows at a name of their own (a file
    // bound over another name): those can be met twice too, whichever name comes first.
    std::set<FileIdentity> files_mounted;
    std::int32_t files_passed_over = 0; // files not opened for lack of descriptors
    std::string first_file_passed_over;
    bool told_folder_limit = false; // the walk has said that it passes folders over
};
