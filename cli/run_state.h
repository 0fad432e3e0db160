#pragma once
// The run-wide record, in two parts: what the command line decides, read only once the run
// starts, and what the run counts, by the folder walk and the file rewrite.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the command line decides for a run.
struct Settings {
    bool recurse = false;   // /s, --recursive
    bool wide_mode = false; // /u, --utf16
    bool preview = false;   // /n, --dry-run: every file is read and searched, none is written
    bool diff = false;      // /d, --diff: each change is shown as a unified diff
    bool hidden = false;    // --hidden: hidden folders are entered too
    std::vector<std::string> excludes; // --exclude: names left out wherever a listing meets them
    std::int32_t threads = 0;          // -j, --threads; 0: as many as the CPUs the run may use
    bool text = false;        // -a, --text: binary files that a listing selects are rewritten too
    bool whole_words = false; // -w, --word: an occurrence counts only as a word of its own
    bool gitignore = false;   // --gitignore: what git would ignore is left out
    bool files_from_given = false; // --files-from: the files come from a list, not from a path
    std::string files_from;        // the list's name; "-" for standard input
    bool null_names = false;       // -0, --null: the list's names end with NUL, not a line end
    bool verbose = false;          // -v, --verbose: a line for each file skipped or failed
    bool quiet = false;            // -q, --quiet: only the lines of files changed or failed
    bool progress = true;          // --no-progress turns the terminal's status line off
    bool json = false;             // --json: JSON Lines on standard output
    std::string path;
    std::string find_text;
    std::string replace_text;
    std::u16string find_wide; // made from the narrow texts before the run, in wide mode only
    std::u16string replace_wide;
};

// What the run counts, for its summary and its notes on standard error.
struct Tallies {
    std::int32_t folder_count = 0;
    std::int32_t file_count = 0;
    std::int32_t replaced_count = 0;  // in a preview: the files a run would rewrite
    std::int32_t failed_count = 0;    // files whose new content could not be made or written
    std::int32_t excluded_count = 0;  // entries that --exclude left out
    std::int32_t ignored_count = 0;   // entries that --gitignore left out
    bool gitignore_met = false;       // without --gitignore, a listing met a .gitignore file
    std::int32_t names_not_found = 0; // names in a list of files that name nothing: failures
    bool list_unread = false;         // the list of files could not be read to its end
    // Subfolders that could not be listed: how many, the first of them and why.
    std::int32_t unlisted_count = 0;
    std::string first_unlisted;
    std::string first_unlisted_reason;
    std::int32_t files_passed_over = 0; // files not opened for lack of descriptors
    std::string first_file_passed_over;
    std::int32_t folders_passed_over = 0; // subfolders not opened for lack of descriptors
    // Files not read or taken for a reason outside the program's own rules (not readable, locked,
    // in use as a running program, a failed read).
    std::int32_t files_not_had = 0;
    // Files searched as bytes that begin with a UTF-16 byte-order mark: those without a change, and
    // those skipped as UTF-16.
    std::int32_t utf16_files = 0;
    // Occurrences replaced, in a preview those that would be, and the bytes read from files and
    // written to them (would be, in a preview).
    std::int64_t occurrences = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_written = 0;
    std::int32_t unreached_count = 0; // files whose paths are too long for the system to open
    std::string first_unreached;
    // The files with a result line by outcome (a `FileOutcome`) and by reason (a `SkipReason`,
    // which the skip line counts too),
    // and the sums of their lengths before and after.
    std::array<std::int32_t, 16> outcome_counts{};
    std::array<std::int32_t, 16> reason_counts{};
    std::uint64_t bytes_before = 0;
    std::uint64_t bytes_after = 0;
};

struct RunState {
    Settings settings;
    Tallies tallies;
};
