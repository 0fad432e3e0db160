#include "replace/rewrite.h"

#include "output/channels.h"
#include "output/json.h"
#include "output/progress.h"
#include "platform/channels.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "replace/diff.h"
#include "replace/file_buffers.h"
#include "replace/search.h"
#include "replace/write_back.h"

#include <bit>
#include <map>
#include <new>

// Wide content is written as the bytes of its units: low byte first only on such a machine.
static_assert(std::endian::native == std::endian::little);

namespace {

template <typename Unit> std::basic_string_view<Unit> find_of(const RunState& state) {
    if constexpr (sizeof(Unit) == 1)
        return state.settings.find_text;
    else
        return state.settings.find_wide;
}

template <typename Unit> std::basic_string_view<Unit> replacement_of(const RunState& state) {
    if constexpr (sizeof(Unit) == 1)
        return state.settings.replace_text;
    else
        return state.settings.replace_wide;
}

// True when a file of `size` bytes could get a new content longer than the limit: only a
// replacement longer than the find text makes content grow.
template <typename Unit>
bool may_pass_limit(std::uint64_t size, std::basic_string_view<Unit> find,
                    std::basic_string_view<Unit> replacement) {
    if (replacement.size() <= find.size())
        return false;
    const std::uint64_t most = size / (find.size() * sizeof(Unit));
    return size + most * (replacement.size() - find.size()) * sizeof(Unit) > content_limit;
}

// Keeps why the file failed, for the verbose line; where memory is short by then, the file goes
// without it: what the file needs comes first.
template <typename Words> void keep_detail(FileReport& report, Words words) {
    try {
        report.reason_detail = words();
    } catch (const std::bad_alloc&) {
        report.reason_detail.clear();
    }
}

// The skip reason of a file that the platform could not open, take or read.
SkipReason reason_of(FileFault fault) {
    switch (fault) {
    case file_fault_not_regular:
        return skip_not_regular;
    case file_fault_own_output:
        return skip_own_output;
    case file_fault_unreachable_name:
        return skip_unreachable_name;
    case file_fault_not_readable:
        return skip_not_readable;
    case file_fault_read_only:
        return skip_read_only;
    case file_fault_locked:
        return skip_locked;
    case file_fault_running_program:
        return skip_running_program;
    default:
        return skip_open_failed;
    }
}

void note_reason(FileReport& report, const FileFailure& failure) {
    report.reason = reason_of(failure.fault);
    if (report.reason == skip_open_failed)
        keep_detail(report, [&]() -> std::string {
            return failure.reason.empty() ? "the system gave no reason" : failure.reason;
        });
}

// The reason of a file that could not be opened: where the failure ranks behind an empty or too
// large file, the file's length, had without an open, says whether one of those comes first.
void note_open_failure(FileReport& report, Folder& folder, const std::string& name,
                       const std::string& path, bool follow_link, const FileFailure& failure) {
    note_reason(report, failure);
    std::uint64_t length = 0;
    if (report.reason >= skip_empty && file_length_of(folder, name, path, follow_link, length))
        report.reason = length == 0              ? skip_empty
                        : length > content_limit ? skip_too_large
                                                 : report.reason;
    if (report.reason != skip_open_failed)
        report.reason_detail.clear();
}

// Why a search that failed did: a failed read, a file grown past the limit, or short memory.
void note_search_failure(FileReport& report, File& file, std::uint64_t size) {
    const FileFailure failure = file_failure(file);
    if (failure.fault != file_fault_none) {
        note_reason(report, failure);
    } else if (size > content_limit) {
        report.reason = skip_too_large;
    } else {
        report.reason = skip_open_failed;
        keep_detail(report, [] { return "not enough memory"; });
    }
}

// The file's rewrite, while it is under way: a termination waits for it from its first write on.
struct FileWork {
    TerminationHold hold;
    FileOutcome on_memory_failure = outcome_skipped; // what a failed allocation means by then
    FileReport report;
};

// Searches the file, and rewrites it when it holds the find text. In wide mode the file's bytes
// are taken in pairs, low byte first; an odd last byte is no part of the content but stays in the
// file behind the new content. A file that a listing selected (`listed`) and that holds the find
// text is left alone where it looks binary, unless the settings take every file as text.
template <typename Unit>
FileOutcome rewrite_content(const RunState& state, const FilesMet& files, Folder& folder,
                            const std::string& name, bool follow_link, bool listed,
                            OpenedFile& file, FileBuffers& buffers, FileWork& work,
                            const ReserveSpace& reserve) {
    const std::basic_string_view<Unit> find = find_of<Unit>(state);
    const std::basic_string_view<Unit> replacement = replacement_of<Unit>(state);
    const FileOutcome would_be_done =
        sizeof(Unit) == 1 ? outcome_narrow_would_be_done : outcome_wide_would_be_done;
    const bool words = state.settings.whole_words;
    const bool binary_rules = listed && !state.settings.text;
    // Reading harms no one: only a file that holds the find text is taken for writing.
    FileReport& report = work.report;
    FileSearch search;
    const bool searched = search_file(*file.handle, file.size, find, false, false,
                                      {words, binary_rules}, buffers, search);
    report.stopped = search.stopped;
    report.bytes_read += search.bytes_read;
    report.utf16_mark = search.utf16_mark;
    if (!searched) {
        note_search_failure(report, *file.handle, file.size);
        return outcome_skipped;
    }
    if (!search.data) {
        report.reason = skip_empty;
        return outcome_skipped;
    }
    if (!search.found) {
        // Read whole, and left as it was.
        report.bytes_before = file.size;
        report.bytes_after = file.size;
        return outcome_nothing_to_do;
    }
    const auto binary = [&](SkipReason reason) {
        report.reason = reason;
        return outcome_skipped;
    };
    // Writing the same units again would change only the file's modification time, whatever the
    // file holds.
    if (find == replacement) {
        report.bytes_before = file.size;
        report.bytes_after = file.size;
        return outcome_nothing_to_do;
    }
    if (search.binary_mark || search.zero)
        return binary(search.binary_mark ? skip_utf16 : skip_binary);
    // Where the search stopped at the occurrence, the rest is looked at for a zero by the pass
    // that reads it for the new content; a file not read on is read for it here.
    const bool zeros_unseen = binary_rules && search.zeros_unseen;
    const auto zero_in_rest = [&] {
        bool zero = false;
        return search_zero(*file.handle, file.size, search.unseen_from, sizeof(Unit) == 2, buffers,
                           zero) &&
               zero;
    };
    work.on_memory_failure = outcome_unchanged_after_failure;
    // A preview takes nothing: it asks whether a run could take the file.
    bool out_of_handles = false;
    if (state.settings.preview
            ? !file_could_take_for_writing(folder, name, follow_link, file)
            : !file_take_for_writing(
                  folder, name, follow_link,
                  may_meet_again(files, file.identity, file.link_count, follow_link), file,
                  out_of_handles)) {
        // As for the open: out of descriptors, nothing was written, and the run failed the file.
        report.passed_over = out_of_handles;
        if (!out_of_handles && zeros_unseen && zero_in_rest())
            return binary(skip_binary);
        if (!out_of_handles)
            note_reason(report, file.failure);
        return out_of_handles ? outcome_unchanged_after_failure : outcome_skipped;
    }
    // A preview reads on only for a diff, for the counts of a verbose run or a JSON record, or
    // where a run's new content could pass the limit.
    if (state.settings.preview && !state.settings.diff && !state.settings.verbose &&
        !state.settings.json && !may_pass_limit(file.size, find, replacement))
        return zeros_unseen && zero_in_rest() ? binary(skip_binary) : would_be_done;
    // What is rewritten is what the file holds while it is held: it is searched again.
    const bool kept = search_file(*file.handle, file.size, find, true, state.settings.diff,
                                  {words, false}, buffers, search);
    report.stopped = search.stopped;
    report.bytes_read += search.bytes_read;
    if (!kept) {
        if (!search.stopped)
            note_search_failure(report, *file.handle, file.size);
        return outcome_skipped;
    }
    if (!search.found)
        return outcome_nothing_to_do;
    report.diff_text = search.content;
    report.diff_line = search.context_line;
    const OldTail old{search.first, search.content.substr(
                                        static_cast<std::size_t>(search.first - search.context))};
    const std::basic_string_view<Unit> units(reinterpret_cast<const Unit*>(old.bytes.data()),
                                             old.bytes.size() / sizeof(Unit));
    // The content begins at the first occurrence, which the search found standing as a word; the
    // counting pass looks at it for a zero where the first search did not.
    const ScanRules word_rules{words};
    ReplacementPlan plan;
    const bool fits =
        plan_replacement(units, find, replacement, plan, {words, 0, false, zeros_unseen});
    if (plan.zero)
        return binary(skip_binary);
    const std::size_t odd = old.bytes.size() % sizeof(Unit);
    const std::uint64_t new_length =
        old.base + static_cast<std::uint64_t>(plan.length) * sizeof(Unit) + odd;
    if (!fits || new_length > content_limit) {
        keep_detail(report, [] {
            return "its new content would pass the limit of " + std::to_string(content_limit) +
                   " bytes";
        });
        return outcome_unchanged_after_failure;
    }
    report.occurrences = plan.count;
    report.bytes_before = file.size;
    report.bytes_after = new_length;
    report.bytes_written = new_length - old.base;
    if (state.settings.preview)
        return would_be_done;
    const NewContent write_new = [&](Writer& writer) {
        return replacement_pieces(
                   units, find, replacement, plan, writer.staging,
                   [&writer](std::string_view run) { return write_run(writer, run); },
                   word_rules) &&
               (odd == 0 || write_run(writer, old.bytes.substr(old.bytes.size() - odd)));
    };
    // The last moment a signal can end the run with the file untouched.
    if (termination_requested()) {
        work.report.stopped = true;
        return outcome_nothing_to_do;
    }
    work.hold.take();
    // The hold may have been waited for (Win32 writes back one file at a time): a request to end
    // that came meanwhile leaves this file untouched too, and its seconds to the file under way.
    if (termination_requested()) {
        work.hold.release();
        work.report.stopped = true;
        return outcome_nothing_to_do;
    }
    const ReserveRange reserve_range =
        reserve ? ReserveRange([&](File& held, std::uint64_t from, std::uint64_t to) {
            return reserve(held, from, to, work.report.stopped);
        })
                : ReserveRange();
    const FileOutcome outcome = write_back(
        *file.handle, old, new_length, write_new,
        sizeof(Unit) == 1 ? outcome_narrow_done : outcome_wide_done, buffers, reserve_range);
    // A stop that came while the write-back waited for its space: nothing was written.
    if (work.report.stopped)
        return outcome_nothing_to_do;
    if (outcome == outcome_unchanged_after_failure || outcome == outcome_may_be_damaged) {
        // A write the system refused has its words; else another program changed the file's
        // length or wanted the file while it was rewritten.
        keep_detail(report, [&] {
            const FileFailure failure = file_failure(*file.handle);
            return failure.fault != file_fault_none
                       ? failure.reason
                       : "another program changed or opened it during the rewrite";
        });
        report.bytes_written = 0;
    }
    return outcome;
}

// The space of a write-back on the run's one thread, as the threads reserve it with no other in
// flight: less what earlier write-backs on the pool may have taken that its figures don't show
// yet, and, where that falls short, as the figures say once settled.
bool reserve_alone(File& file, std::uint64_t from, std::uint64_t to) {
    static std::map<SpacePool, std::uint64_t> unsettled;
    SpaceNeed need;
    if (!file_space_need(file, from, to, need))
        return false;
    std::uint64_t& behind = unsettled[need.pool];
    std::uint64_t counted = 0;
    ReserveResult result = file_reserve(file, from, to, behind, counted);
    if (result == reserve_short && behind > 0 && file_settle_space(file)) {
        behind = 0;
        result = file_reserve(file, from, to, 0, counted);
    }
    behind += counted;
    return result == reserve_done;
}

} // namespace

bool identity_wanted(std::uint32_t attributes, bool follow_link, const std::string& path) {
    return ((attributes & attribute_link) == 0 || follow_link) &&
           (attributes & attribute_no_open) == 0 && file_path_reachable(path);
}

bool may_meet_again(const FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
                    bool follow_link) {
    return link_count > 1 || follow_link || files.mounted.contains(identity);
}

bool remembered(const FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
                bool follow_link) {
    return files.listed || may_meet_again(files, identity, link_count, follow_link);
}

bool met_before(FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
                bool follow_link) {
    // An unknown identity equals no other.
    if (!identity.known)
        return false;
    if (remembered(files, identity, link_count, follow_link))
        return !files.met.insert(identity).second;
    return !files.met.empty() && files.met.contains(identity);
}

FileReport rewrite_one(const RunState& state, const FilesMet& files, Folder& folder,
                       const std::string& name, std::uint32_t attributes, const std::string& path,
                       bool follow_link, bool listed, FileBuffers& buffers, bool identity_first,
                       const MetBefore& met, const OpenSettled& settled,
                       const ReserveSpace& reserve, FileStart* start) {
    FileWork work;
    FileReport& report = work.report;
    if ((attributes & attribute_link) != 0 && !follow_link) {
        report.outcome = outcome_link_not_followed;
        return report;
    }
    if ((attributes & attribute_no_open) != 0) {
        report.outcome = outcome_skipped;
        if ((attributes & attribute_unreachable_name) != 0)
            report.reason = skip_unreachable_name;
        else if ((attributes & attribute_read_only) != 0)
            note_open_failure(report, folder, name, path, follow_link, {file_fault_read_only, ""});
        else
            report.reason = skip_not_regular;
        return report;
    }
    if (!file_path_reachable(path)) {
        report.outcome = outcome_skipped;
        report.reason = skip_open_failed;
        report.reason_detail = "its path is longer than the system takes";
        report.unreached = true;
        return report;
    }
    FileIdentity examined;
    std::uint32_t links = 0;
    const bool asked = start != nullptr && start->asked;
    if (asked) {
        if (!start->examined) {
            report.outcome = outcome_skipped;
            note_reason(report, start->failure);
            return report;
        }
        if (start->met) {
            report.outcome = outcome_same_file;
            return report;
        }
        examined = start->identity;
    } else if (identity_first) {
        FileFailure failure;
        if (!file_identity_of(folder, name, path, follow_link, examined, links, failure)) {
            report.outcome = outcome_skipped;
            note_reason(report, failure);
            return report;
        }
        if (met(examined, links, follow_link)) {
            report.outcome = outcome_same_file;
            return report;
        }
    }
    OpenedFile file{};
    bool out_of_handles = false;
    bool opened = false;
    if (asked && start->opened) {
        file = std::move(start->file);
        start->opened = false; // a file tried again opens anew
        opened = true;
    } else {
        opened = file_open(folder, name, path, follow_link, file, out_of_handles);
    }
    if (identity_first && settled)
        settled(opened || out_of_handles);
    if (!opened) {
        // Out of descriptors is not the file's fault but the run's: what the file needed was not
        // done.
        report.passed_over = out_of_handles;
        report.outcome = out_of_handles ? outcome_unchanged_after_failure : outcome_skipped;
        if (!out_of_handles)
            note_open_failure(report, folder, name, path, follow_link, file.failure);
        return report;
    }
    try {
        // The file opened must be the one examined, not one put in its place since. Where the
        // system gives no identity (an ID of 0), the file opened has none either: it is taken
        // as one thread takes it.
        if (identity_first && file.identity != examined) {
            report.outcome = outcome_skipped;
            report.reason = skip_not_regular; // no longer the file that was examined
        } else if (!identity_first && met(file.identity, file.link_count, follow_link)) {
            report.outcome = outcome_same_file;
        } else if (file.size > content_limit) {
            report.outcome = outcome_skipped; // never read in part
            report.reason = skip_too_large;
        } else {
            progress_bytes_read(file.size);
            report.outcome =
                state.settings.wide_mode
                    ? rewrite_content<char16_t>(state, files, folder, name, follow_link, listed,
                                                file, buffers, work, reserve)
                    : rewrite_content<char>(state, files, folder, name, follow_link, listed, file,
                                            buffers, work, reserve);
        }
    } catch (const std::bad_alloc&) {
        report.outcome = work.on_memory_failure;
        if (report.outcome == outcome_skipped)
            report.reason = skip_open_failed;
        keep_detail(report, [] { return "not enough memory"; });
    }
    return report; // the file is closed here, by its owner
}

std::string outcome_message(std::int32_t outcome) {
    switch (outcome) {
    case outcome_wide_done:
        return std::string(" UNICODE") + " replacement done.";
    case outcome_narrow_done:
        return std::string(" ASCII") + " replacement done.";
    case outcome_wide_would_be_done:
        return " UNICODE replacement would be done.";
    case outcome_narrow_would_be_done:
        return " ASCII replacement would be done.";
    case outcome_skipped:
        return " File skipped, may not be a text file.";
    case outcome_unchanged_after_failure:
        return " Replacement failed, file left unchanged.";
    case outcome_may_be_damaged:
        return " Replacement failed, file may be damaged.";
    case outcome_link_not_followed:
        return " Link not followed.";
    case outcome_same_file:
        return " Same file as an earlier path, skipped.";
    default:
        return " Nothing to do.";
    }
}

std::string skip_reason_text(SkipReason reason) {
    switch (reason) {
    case skip_not_regular:
        return "not a regular file";
    case skip_own_output:
        return "own output";
    case skip_unreachable_name:
        return "with a name that can't be reached exactly";
    case skip_empty:
        return "empty";
    case skip_too_large:
        return "too large";
    case skip_binary:
        return "binary";
    case skip_utf16:
        return "UTF-16";
    case skip_not_readable:
        return "not readable";
    case skip_read_only:
        return "read-only";
    case skip_locked:
        return "locked by another program";
    case skip_running_program:
        return "in use as a running program";
    case skip_open_failed:
        return "could not be read";
    case skip_not_found:
        return "not found";
    default:
        return "";
    }
}

std::string skip_reason_key(SkipReason reason) {
    switch (reason) {
    case skip_not_regular:
        return "not_regular";
    case skip_own_output:
        return "own_output";
    case skip_unreachable_name:
        return "unreachable_name";
    case skip_empty:
        return "empty";
    case skip_too_large:
        return "too_large";
    case skip_binary:
        return "binary";
    case skip_utf16:
        return "utf16";
    case skip_not_readable:
        return "not_readable";
    case skip_read_only:
        return "read_only";
    case skip_locked:
        return "locked";
    case skip_running_program:
        return "running_program";
    case skip_open_failed:
        return "open_failed";
    case skip_not_found:
        return "not_found";
    default:
        return "";
    }
}

namespace {

bool changed(FileOutcome outcome) {
    return outcome == outcome_narrow_done || outcome == outcome_wide_done;
}

bool would_change(FileOutcome outcome) {
    return outcome == outcome_narrow_would_be_done || outcome == outcome_wide_would_be_done;
}

bool failed(FileOutcome outcome) {
    return outcome == outcome_unchanged_after_failure || outcome == outcome_may_be_damaged;
}

// A file that could not be read or taken for a reason outside the program's own rules.
bool not_had(const FileReport& report) {
    return report.outcome == outcome_skipped && skip_is_failure(report.reason);
}

} // namespace

bool skip_is_failure(SkipReason reason) {
    return reason == skip_not_readable || reason == skip_locked || reason == skip_running_program ||
           reason == skip_open_failed || reason == skip_not_found;
}

bool file_failed(const FileReport& report) {
    return failed(report.outcome) || not_had(report);
}

void count_file(RunState& state, const std::string& path, const FileReport& report) {
    Tallies& tallies = state.tallies;
    if (changed(report.outcome) || would_change(report.outcome)) {
        ++tallies.replaced_count;
        tallies.occurrences += report.occurrences;
        tallies.bytes_written += report.bytes_written;
    }
    if (failed(report.outcome))
        ++tallies.failed_count;
    if (report.passed_over && tallies.files_passed_over++ == 0)
        tallies.first_file_passed_over = path;
    if (report.unreached && tallies.unreached_count++ == 0)
        tallies.first_unreached = path;
    if (not_had(report))
        ++tallies.files_not_had;
    tallies.bytes_read += report.bytes_read;
    if (!state.settings.wide_mode &&
        ((report.outcome == outcome_nothing_to_do && report.utf16_mark) ||
         report.reason == skip_utf16))
        ++tallies.utf16_files;
    ++tallies.outcome_counts[static_cast<std::size_t>(report.outcome)];
    ++tallies.reason_counts[static_cast<std::size_t>(report.reason)];
    tallies.bytes_before += report.bytes_before;
    tallies.bytes_after += report.bytes_after;
    progress_file_done(changed(report.outcome) || would_change(report.outcome));
}

std::string result_line(const RunState& state, const std::string& path, FileOutcome outcome) {
    // Among diffs, which are a patch, a result line is never one that a patch could take in.
    return (state.settings.diff ? diff_result_path(path) : path) + outcome_message(outcome);
}

bool shown_when_quiet(const FileReport& report) {
    return changed(report.outcome) || would_change(report.outcome) || file_failed(report);
}

bool has_diff(const RunState& state, const FileReport& report) {
    return state.settings.diff && (changed(report.outcome) || would_change(report.outcome)) &&
           !report.diff_text.empty();
}

const char* outcome_key(FileOutcome outcome) {
    switch (outcome) {
    case outcome_narrow_done:
    case outcome_wide_done:
        return "replaced";
    case outcome_narrow_would_be_done:
    case outcome_wide_would_be_done:
        return "would_replace";
    case outcome_skipped:
        return "skipped";
    case outcome_unchanged_after_failure:
        return "failed";
    case outcome_may_be_damaged:
        return "damaged";
    case outcome_link_not_followed:
        return "link";
    case outcome_same_file:
        return "same_file";
    default:
        return "nothing";
    }
}

namespace {

// The file's JSON object up to its last member, which its hunks may follow.
std::string file_object_head(const std::string& path, const FileReport& report) {
    std::string object = "{\"type\":\"file\",\"path\":" + json_text(path) + ",\"outcome\":\"" +
                         outcome_key(report.outcome) + "\",\"reason\":";
    object += report.reason == skip_none ? "null" : json_quoted(skip_reason_key(report.reason));
    if (!report.reason_detail.empty())
        object += ",\"detail\":" + json_text(report.reason_detail);
    object += ",\"occurrences\":" + std::to_string(report.occurrences) +
              ",\"bytes_before\":" + std::to_string(report.bytes_before) +
              ",\"bytes_after\":" + std::to_string(report.bytes_after);
    return object;
}

// The diff's hunks as the members that end a file's JSON object: "hunks", each with its ranges
// and lines, and "binary" where the diff is one "Binary file" line.
template <typename Unit>
void write_json_hunks(std::basic_string_view<Unit> text, std::int64_t first_line,
                      std::basic_string_view<Unit> find, std::basic_string_view<Unit> replacement,
                      const ScanRules& words, const PieceSink& out) {
    std::string members = ",\"hunks\":[";
    bool first = true;
    const bool text_diff = diff_hunks(
        text, first_line, find, replacement,
        [&](const DiffHunk& hunk) {
            members += first ? "" : ",";
            first = false;
            members += "{\"old_start\":" + std::to_string(hunk.old_line) +
                       ",\"old_lines\":" + std::to_string(hunk.old_count) +
                       ",\"new_start\":" + std::to_string(hunk.new_line) +
                       ",\"new_lines\":" + std::to_string(hunk.new_count) + ",\"lines\":[";
            for (std::string_view rest = hunk.lines; !rest.empty();) {
                const std::size_t end = rest.find('\n') + 1; // every line ends with one
                members += rest.size() < hunk.lines.size() ? "," : "";
                // Narrow content stands in the code page, like the names; wide content is UTF-8.
                members += sizeof(Unit) == 1 ? json_text(rest.substr(0, end))
                                             : json_utf8(rest.substr(0, end));
                rest.remove_prefix(end);
            }
            members += "]}";
            const bool taken = out(members);
            members.clear();
            return taken;
        },
        words);
    members += text_diff ? "]" : "],\"binary\":true";
    out(members);
}

} // namespace

void write_file_diff(const RunState& state, const std::string& path, const FileReport& report,
                     const PieceSink& out) {
    // The text of the diff begins at the file's start where it begins on the first line: a
    // byte-order mark there is no part of a word.
    const bool at_start = report.diff_line == 1;
    ScanRules words{state.settings.whole_words};
    if (state.settings.json) {
        if (!state.settings.wide_mode) {
            words.word_floor = at_start ? mark_units(report.diff_text) : 0;
            write_json_hunks(report.diff_text, report.diff_line,
                             std::string_view(state.settings.find_text),
                             std::string_view(state.settings.replace_text), words, out);
            return;
        }
        const std::u16string_view units(reinterpret_cast<const char16_t*>(report.diff_text.data()),
                                        report.diff_text.size() / 2);
        words.word_floor = at_start ? mark_units(units) : 0;
        write_json_hunks(units, report.diff_line, std::u16string_view(state.settings.find_wide),
                         std::u16string_view(state.settings.replace_wide), words, out);
        return;
    }
    const DiffStyle style{stdout_takes_colour(), stdout_acts_on_controls(), stdout_takes_text()};
    const std::string shown = patch_path(path);
    if (!state.settings.wide_mode) {
        words.word_floor = at_start ? mark_units(report.diff_text) : 0;
        write_diff(shown, report.diff_text, report.diff_line, state.settings.find_text,
                   state.settings.replace_text, state.settings.preview, style, out, words);
        return;
    }
    const std::u16string_view units(reinterpret_cast<const char16_t*>(report.diff_text.data()),
                                    report.diff_text.size() / 2);
    words.word_floor = at_start ? mark_units(units) : 0;
    write_diff(shown, units, report.diff_line, state.settings.find_wide,
               state.settings.replace_wide, state.settings.preview, style, out, words);
}

void write_diff_bytes(const RunState& state, std::string_view bytes) {
    // A wide diff to a console that takes text is UTF-8 throughout.
    stdout_write_text(bytes, state.settings.wide_mode && stdout_takes_text());
}

bool line_is_record(const FileReport& report) {
    return changed(report.outcome) || failed(report.outcome);
}

namespace {

// -q keeps the lines of files rewritten, or that would be, and of files that failed.
bool written_out(const RunState& state, const FileReport& report) {
    return !state.settings.quiet || shown_when_quiet(report);
}

// The result line; one that records a change, or a failure, is named if it is lost.
void write_line_of(const RunState& state, const std::string& path, const FileReport& report) {
    if (line_is_record(report))
        stdout_write_record(result_line(state, path, report.outcome), path);
    else
        stdout_write_line(result_line(state, path, report.outcome));
}

// With -v, the line on standard error that says why the file was skipped or failed.
void write_verbose_note(const RunState& state, const std::string& path, const FileReport& report) {
    if (!state.settings.verbose)
        return;
    if (report.outcome == outcome_skipped) {
        const std::string detail =
            report.reason == skip_open_failed ? ": " + report.reason_detail : "";
        error_write_line("skipped '" + path + "': " + skip_reason_text(report.reason) + detail);
    } else if (failed(report.outcome)) {
        const std::string why = report.passed_over
                                    ? "the system lets this process open no more files"
                                    : report.reason_detail;
        error_write_line("failed '" + path + "'" +
                         (report.outcome == outcome_may_be_damaged ? ", may be damaged" : "") +
                         (why.empty() ? "" : ": " + why));
    }
}

// The end of a file's JSON object; that of a file that changed, or may have, is named where it is
// lost, as its result line would be.
void write_object_end(const std::string& path, const FileReport& report, std::string_view bytes) {
    if (line_is_record(report))
        stdout_write_record_bytes(bytes, path);
    else
        stdout_write_text(bytes);
}

} // namespace

void write_result_head(const RunState& state, const std::string& path, const FileReport& report) {
    if (!written_out(state, report))
        return;
    if (state.settings.json)
        stdout_write_text(file_object_head(path, report));
    else
        write_line_of(state, path, report);
}

void write_result_tail(const RunState& state, const std::string& path, const FileReport& report) {
    if (state.settings.json && written_out(state, report))
        write_object_end(path, report, "}\n");
    write_verbose_note(state, path, report);
}

void write_result(const RunState& state, const std::string& path, const FileReport& report,
                  std::string_view diff) {
    if (written_out(state, report)) {
        if (state.settings.json) {
            // One write, so that the object is whole on a terminal too.
            std::string object = file_object_head(path, report);
            object += diff;
            object += "}\n";
            write_object_end(path, report, object);
        } else {
            write_line_of(state, path, report);
            if (!diff.empty())
                write_diff_bytes(state, diff);
        }
    }
    write_verbose_note(state, path, report);
}

void rewrite_file(RunState& state, FilesMet& files, Folder& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link,
                  bool listed) {
    static FileBuffers buffers;
    const FileReport report = rewrite_one(
        state, files, folder, name, attributes, path, follow_link, listed, buffers, false,
        [&files](const FileIdentity& identity, std::uint32_t links, bool follow) {
            return met_before(files, identity, links, follow);
        },
        {},
        [](File& file, std::uint64_t from, std::uint64_t to, bool&) {
            return reserve_alone(file, from, to);
        });
    if (report.stopped)
        return; // unchanged, and without a line: the run ends here
    count_file(state, path, report);
    write_result_head(state, path, report);
    if (has_diff(state, report))
        write_file_diff(state, path, report, [&state](std::string_view bytes) {
            write_diff_bytes(state, bytes);
            return true;
        });
    write_result_tail(state, path, report);
    // The line of a file that changed, or may have, is out once the file is: it is the record of
    // what was done if the process is killed.
    if (line_is_record(report))
        stdout_flush();
}
