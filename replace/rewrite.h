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

// The outcome as a machine reads it: "replaced", "would_replace", "nothing", "skipped", "failed",
// "damaged", "link", "same_file".
const char* outcome_key(FileOutcome outcome);

// Why a file got " File skipped, may not be a text file." or failed, in the order in which the
// reasons are tried: a file gets the first that applies.
enum SkipReason : std::int32_t {
    skip_none = 0,
    skip_not_regular,      // a FIFO, socket or device: never opened
    skip_own_output,       // the file standard output goes to
    skip_unreachable_name, // Win32: a name the program can't reach exactly
    skip_empty,
    skip_too_large, // past the limits of what a file may hold
    skip_binary,    // a NUL byte (with /u a zero unit) in a file a listing selected
    skip_utf16,     // begins with a UTF-16 byte-order mark, searched as bytes
    skip_not_readable,
    skip_read_only,
    skip_locked,          // locked or leased by another program
    skip_running_program, // in use as a running program
    skip_open_failed,     // any other failure to open or read: `FileReport::reason_detail` says
    skip_not_found,       // a name in a list of files that names nothing
};
static_assert(outcome_wide_would_be_done < std::tuple_size_v<decltype(Tallies::outcome_counts)> &&
              skip_not_found < std::tuple_size_v<decltype(Tallies::reason_counts)>);

// The reason as the skip note counts it ("binary", "locked by another program").
std::string skip_reason_text(SkipReason reason);

// The reason as a machine reads it ("binary", "locked").
std::string skip_reason_key(SkipReason reason);

// True for a reason outside the program's own rules: a file skipped for it fails the run.
bool skip_is_failure(SkipReason reason);

struct Folder;
struct FileBuffers;

// What rewriting one file came to, for its result line and what follows it.
struct FileReport {
    FileOutcome outcome = outcome_nothing_to_do;
    SkipReason reason = skip_none; // why a file was skipped or failed
    // The system's error, for skip_open_failed; for a file whose replacement failed, why.
    std::string reason_detail;
    // Where the new content was planned (a run, or a preview that read on): the occurrences
    // replaced, and the file's length before and after, in bytes; else 0.
    std::int64_t occurrences = 0;
    std::uint64_t bytes_before = 0;
    std::uint64_t bytes_after = 0;
    // Bytes the file's searches read; bytes written to it from its first change on (or, in a
    // preview, that would be) where it was rewritten.
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_written = 0;
    bool utf16_mark = false;  // searched as bytes, it begins with a UTF-16 LE byte-order mark
    bool stopped = false;     // a signal asked the process to end before the file changed: no line
    bool passed_over = false; // not opened for lack of descriptors: a failure of the run
    bool unreached = false;   // its path is longer than the system opens a file by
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

// The first steps of a file, taken ahead of its rewrite by a thread that asks the identities of
// several files at once: its identity, whether it was met before, and where its identity turn
// is kept until its open settles, the open itself.
struct FileStart {
    bool asked = false;    // the steps were taken
    bool examined = false; // its identity could be had, `identity`; else `failure` says why
    FileIdentity identity;
    FileFailure failure;
    bool met = false;    // met before, or a stop leaves it alone: never opened
    bool opened = false; // opened ahead, in `file`
    OpenedFile file{};
};

// True when the rewrite looks at the file's identity at all: an entry that is never opened, and
// a path too long to open, are not.
bool identity_wanted(std::uint32_t attributes, bool follow_link, const std::string& path);

// What the rewrite keeps of the files it met, so that a file is rewritten once per run.
struct FilesMet {
    // Identities of the files met that can be met again: those with more than one name, those
    // reached through a followed link, and those in `mounted`.
    std::set<FileIdentity> met;
    // Identities of the files that a mount under the path shows at a name of their own (a file
    // bound over another name): those can be met twice too, whichever name comes first. Set
    // before the walk begins, read only from then on.
    std::set<FileIdentity> mounted;
    // The files come from a list, which may name a file twice: every file is remembered.
    bool listed = false;
};

// True when the run may meet the file under another name too: it has more than one name, it was
// reached through a followed link, or a mount shows it at another name.
bool may_meet_again(const FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
                    bool follow_link);

// True when the run remembers the file, to know it when it meets it again: where it may meet it
// under another name, and for every file of a list.
bool remembered(const FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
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
// met in this run, are never rewritten. A file that a listing selected (`listed`: a folder, a
// wildcard, a recursive walk or a list of files, not a path that names it) and that holds the find
// text is left alone where it looks binary, unless the settings take every file as text. Prints
// nothing; the settings of `state` are read only.
// With `identity_first` the file's identity is asked before it is opened, so that a file met
// before is never opened, nor another name of a file that another thread holds; `settled` is then
// told what the open came to. Where `start` was asked ahead, its answers stand in for those steps.
// The space of a write-back is reserved through `reserve`, where there is one.
FileReport rewrite_one(const RunState& state, const FilesMet& files, Folder& folder,
                       const std::string& name, std::uint32_t attributes, const std::string& path,
                       bool follow_link, bool listed, FileBuffers& buffers, bool identity_first,
                       const MetBefore& met, const OpenSettled& settled = {},
                       const ReserveSpace& reserve = {}, FileStart* start = nullptr);

// The report's place in the run's counts.
void count_file(RunState& state, const std::string& path, const FileReport& report);

// The file's result line; among diffs its path is written so that no patch takes the line in.
std::string result_line(const RunState& state, const std::string& path, FileOutcome outcome);

// True when a quiet run shows the file's line: it was, or would be, rewritten, or it failed.
bool shown_when_quiet(const FileReport& report);

// True when the report is a failure of the run: a replacement that failed, or a file that could not
// be read or taken for a reason outside the program's own rules.
bool file_failed(const FileReport& report);

// True when the file's report is followed by a diff.
bool has_diff(const RunState& state, const FileReport& report);

// Writes the diff of a file that was, or would be, rewritten to `out`.
void write_file_diff(const RunState& state, const std::string& path, const FileReport& report,
                     const PieceSink& out);

// Writes bytes of a diff that `write_file_diff` made to standard output, gathered with the lines.
void write_diff_bytes(const RunState& state, std::string_view bytes);

// The file's result as the run writes it: its result line, then `diff` (as `write_file_diff` made
// it); with --json its object instead, the diff's hunks in it. Nothing on standard output for a
// file whose line -q leaves out. With -v the line on standard error that says why the file was
// skipped or failed comes after it. The head and the tail are what goes before and after a diff
// written as it is made.
void write_result(const RunState& state, const std::string& path, const FileReport& report,
                  std::string_view diff);
void write_result_head(const RunState& state, const std::string& path, const FileReport& report);
void write_result_tail(const RunState& state, const std::string& path, const FileReport& report);

// True when the report's line must be out before the run goes on: the file changed, or may have.
bool line_is_record(const FileReport& report);

// The whole processing of one file on the run's one thread: its rewrite, then its line and diff.
void rewrite_file(RunState& state, FilesMet& files, Folder& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link, bool listed);
