#pragma once
#include "cli/run_state.h"
#include "platform/files.h"
#include "replace/matching.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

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
struct FileBuffers;

// What rewriting one file came to, for its result line and what follows it.
struct FileReport {
    FileOutcome outcome = outcome_nothing_to_do;
    bool stopped = false;     // a signal asked the process to end before the file changed: no line
    bool passed_over = false; // not opened for lack of descriptors: a failure of the run
    // For a diff: the file's content from a line start at most three lines before its first
    // occurrence, and the number of that line; valid until the buffers' next file.
    std::string_view diff_text;
    std::int64_t diff_line = 0;
};

// Asked once for each file, with its identity and number of names, before it is read: true when
// the run met the file before under another name. Asked in walk order, so that the first name met
// is the one rewritten.
using MetBefore =
    std::function<bool(const FileIdentity& identity, std::uint32_t link_count, bool follow_link)>;

// Where the identity is asked before the open: told, right after the open, whether the file counts
// as met, as one thread, which asks once the file is open, would count it: false when it could not
// be opened (a file out of descriptors, to be tried again, counts).
using OpenSettled = std::function<void(bool met)>;

// Asked right before a file's write-back, for the space that writing [from, to) of the taken file
// needs, where other write-backs may take the same free space meanwhile: reserves it
// (`file_reserve`). False when it can't be had; with `stopped` set, the run stops first and the
// file is untouched.
using ReserveSpace =
    std::function<bool(File& file, std::uint64_t from, std::uint64_t to, bool& stopped)>;

// What the rewrite keeps of the files it met, so that a file is rewritten once per run.
struct FilesMet {
    // Identities of the files met that can be met again: those with more than one name, those
    // reached through a followed link, and those in `mounted`.
    std::set<FileIdentity> met;
    // Identities of the files that a mount under the path shows at a name of their own (a file
    // bound over another name): those can be met twice too, whichever name comes first. Set
    // before the walk begins, read only from then on.
    std::set<FileIdentity> mounted;
};

// True when the run may meet the file under another name too: it has more than one name, it was
// reached through a followed link, or a mount shows it at another name.
bool may_meet_again(const FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
                    bool follow_link);

// The run's own answer: the file is remembered where it may be met again; once one is
// remembered, every file is looked up.
bool met_before(FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
                bool follow_link);

// Processes the entry `name` of `folder`, listed with `attributes`, whose full path is `path`:
// opens the file to read it, searches it, and where it holds the find text takes it for sole use,
// reads it again, replaces every occurrence and writes it back in place; a file that can't be
// written whole is put back as it was, and a preview stops where the writing would begin. A link
// is opened only when `follow_link` is set; an entry that is no regular file, and a file already
// met in this run, are never rewritten. Prints nothing; the settings of `state` are read only.
// With `identity_first` the file's identity is asked before it is opened, so that a file met
// before is never opened, nor another name of a file that another thread holds; `settled` is then
// told what the open came to. The space of a write-back is reserved through `reserve`, where
// there is one.
FileReport rewrite_one(const RunState& state, const FilesMet& files, Folder& folder,
                       const std::string& name, std::uint32_t attributes, const std::string& path,
                       bool follow_link, FileBuffers& buffers, bool identity_first,
                       const MetBefore& met, const OpenSettled& settled = {},
                       const ReserveSpace& reserve = {});

// The report's place in the run's counts.
void count_file(RunState& state, const std::string& path, const FileReport& report);

// The file's result line; among diffs its path is written so that no patch takes the line in.
std::string result_line(const RunState& state, const std::string& path, FileOutcome outcome);

// True when the file's report is followed by a diff.
bool has_diff(const RunState& state, const FileReport& report);

// Writes the diff of a file that was, or would be, rewritten to `out`.
void write_file_diff(const RunState& state, const std::string& path, const FileReport& report,
                     const PieceSink& out);

// True when the report's line must be out before the run goes on: the file changed, or may have.
bool line_is_record(const FileReport& report);

// Writes the file's result line; one that records a change is named if it never goes out.
void write_result_line(const RunState& state, const std::string& path, const FileReport& report);

// The whole processing of one file on the run's one thread: its rewrite, then its line and diff.
void rewrite_file(RunState& state, FilesMet& files, Folder& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link);
