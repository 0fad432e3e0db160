#pragma once
// The run-wide record: set by the run driver, counted by the folder walk and the file rewrite.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

struct RunState {
    bool recurse = false;   // switch /s
    bool wide_mode = false; // switch /u
    bool preview = false;   // switch /n: every file is read and searched, none is written
    std::string find_text;
    std::string replace_text;
    std::u16string find_wide; // made from the narrow texts, in wide mode only
    std::u16string replace_wide;
    std::int32_t folder_count = 0;
    std::int32_t file_count = 0;
    std::int32_t replaced_count = 0; // in a preview: the files a run would rewrite
    std::int32_t failed_count = 0;   // files whose new content could not be made or written
    // Identities (volume, index) of the files met that can be met again: those with more than
    // one name, those reached through a followed link, and those in files_mounted. So a file is
    // rewritten once per run.
    std::set<std::pair<std::uint64_t, std::uint64_t>> files_met;
    // Identities of the files that a mount under the path shows at a name of their own (a file
    // bound over another name): those can be met twice too, whichever name comes first.
    std::set<std::pair<std::uint64_t, std::uint64_t>> files_mounted;
    std::int32_t files_passed_over = 0; // files not opened for lack of descriptors
    std::string first_file_passed_over;
    bool told_folder_limit = false; // the walk has said that it passes folders over
};
