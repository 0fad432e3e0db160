#include "replace/rewrite.h"

#include "output/channels.h"
#include "platform/channels.h"
#include "platform/folders.h"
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

// The file's rewrite, while it is under way: a termination waits for it from its first write on.
struct FileWork {
    TerminationHold hold;
    FileOutcome on_memory_failure = outcome_skipped; // what a failed allocation means by then
    FileReport report;
};

// Searches the file, and rewrites it when it holds the find text. In wide mode the file's bytes
// are taken in pairs, low byte first; an odd last byte is no part of the content but stays in the
// file behind the new content.
template <typename Unit>
FileOutcome rewrite_content(const RunState& state, const FilesMet& files, Folder& folder,
                            const std::string& name, bool follow_link, OpenedFile& file,
                            FileBuffers& buffers, FileWork& work, const ReserveSpace& reserve) {
    const std::basic_string_view<Unit> find = find_of<Unit>(state);
    const std::basic_string_view<Unit> replacement = replacement_of<Unit>(state);
    const FileOutcome would_be_done =
        sizeof(Unit) == 1 ? outcome_narrow_would_be_done : outcome_wide_would_be_done;
    // Reading harms no one: only a file that holds the find text is taken for writing.
    FileSearch search;
    const bool searched = search_file(*file.handle, file.size, find, false, false, buffers, search);
    work.report.stopped = search.stopped;
    if (!searched || !search.data)
        return outcome_skipped;
    if (!search.found)
        return outcome_nothing_to_do;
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
        work.report.passed_over = out_of_handles;
        return out_of_handles ? outcome_unchanged_after_failure : outcome_skipped;
    }
    // A preview reads on only for a diff, or where a run's new content could pass the limit.
    if (state.settings.preview && !state.settings.diff &&
        !may_pass_limit(file.size, find, replacement))
        return would_be_done;
    // What is rewritten is what the file holds while it is held: it is searched again.
    const bool kept =
        search_file(*file.handle, file.size, find, true, state.settings.diff, buffers, search);
    work.report.stopped = search.stopped;
    if (!kept)
        return outcome_skipped;
    if (!search.found)
        return outcome_nothing_to_do;
    work.report.diff_text = search.content;
    work.report.diff_line = search.context_line;
    const OldTail old{search.first, search.content.substr(
                                        static_cast<std::size_t>(search.first - search.context))};
    const std::basic_string_view<Unit> units(reinterpret_cast<const Unit*>(old.bytes.data()),
                                             old.bytes.size() / sizeof(Unit));
    ReplacementPlan plan;
    const bool fits = plan_replacement(units, find, replacement, plan);
    const std::size_t odd = old.bytes.size() % sizeof(Unit);
    const std::uint64_t new_length =
        old.base + static_cast<std::uint64_t>(plan.length) * sizeof(Unit) + odd;
    if (!fits || new_length > content_limit)
        return outcome_unchanged_after_failure;
    if (state.settings.preview)
        return would_be_done;
    const NewContent write_new = [&](Writer& writer) {
        return replacement_pieces(
                   units, find, replacement, plan, writer.staging,
                   [&writer](std::string_view run) { return write_run(writer, run); }) &&
               (odd == 0 || write_run(writer, old.bytes.substr(old.bytes.size() - odd)));
    };
    // The last moment a signal can end the run with the file untouched.
    if (termination_requested()) {
        work.report.stopped = true;
        return outcome_nothing_to_do;
    }
    work.hold.take();
    const ReserveRange reserve_range =
        reserve ? ReserveRange([&](File& held, std::uint64_t from, std::uint64_t to) {
            return reserve(held, from, to, work.report.stopped);
        })
                : ReserveRange();
    const FileOutcome outcome = write_back(
        *file.handle, old, new_length, write_new,
        sizeof(Unit) == 1 ? outcome_narrow_done : outcome_wide_done, buffers, reserve_range);
    // A stop that came while the write-back waited for its space: nothing was written.
    return work.report.stopped ? outcome_nothing_to_do : outcome;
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

bool may_meet_again(const FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
                    bool follow_link) {
    return link_count > 1 || follow_link || files.mounted.contains(identity);
}

bool met_before(FilesMet& files, const FileIdentity& identity, std::uint32_t link_count,
                bool follow_link) {
    // An unknown identity equals no other.
    if (!identity.known)
        return false;
    if (may_meet_again(files, identity, link_count, follow_link))
        return !files.met.insert(identity).second;
    return !files.met.empty() && files.met.contains(identity);
}

FileReport rewrite_one(const RunState& state, const FilesMet& files, Folder& folder,
                       const std::string& name, std::uint32_t attributes, const std::string& path,
                       bool follow_link, FileBuffers& buffers, bool identity_first,
                       const MetBefore& met, const OpenSettled& settled,
                       const ReserveSpace& reserve) {
    FileWork work;
    FileReport& report = work.report;
    if ((attributes & attribute_link) != 0 && !follow_link) {
        report.outcome = outcome_link_not_followed;
        return report;
    }
    if ((attributes & attribute_no_open) != 0) {
        report.outcome = outcome_skipped;
        return report;
    }
    FileIdentity examined;
    std::uint32_t links = 0;
    if (identity_first) {
        if (!file_identity_of(folder, name, path, follow_link, examined, links)) {
            report.outcome = outcome_skipped;
            return report;
        }
        if (met(examined, links, follow_link)) {
            report.outcome = outcome_same_file;
            return report;
        }
    }
    OpenedFile file{};
    bool out_of_handles = false;
    const bool opened = file_open(folder, name, path, follow_link, file, out_of_handles);
    if (identity_first && settled)
        settled(opened || out_of_handles);
    if (!opened) {
        // Out of descriptors is not the file's fault but the run's: what the file needed was not
        // done.
        report.passed_over = out_of_handles;
        report.outcome = out_of_handles ? outcome_unchanged_after_failure : outcome_skipped;
        return report;
    }
    try {
        // The file opened must be the one examined, not one put in its place since. Where the
        // system gives no identity (an ID of 0), the file opened has none either: it is taken
        // as one thread takes it.
        if (identity_first && file.identity != examined)
            report.outcome = outcome_skipped;
        else if (!identity_first && met(file.identity, file.link_count, follow_link))
            report.outcome = outcome_same_file;
        else if (file.size > content_limit)
            report.outcome = outcome_skipped; // never read in part
        else if (state.settings.wide_mode)
            report.outcome = rewrite_content<char16_t>(state, files, folder, name, follow_link,
                                                       file, buffers, work, reserve);
        else
            report.outcome = rewrite_content<char>(state, files, folder, name, follow_link, file,
                                                   buffers, work, reserve);
    } catch (const std::bad_alloc&) {
        report.outcome = work.on_memory_failure;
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

} // namespace

void count_file(RunState& state, const std::string& path, const FileReport& report) {
    if (changed(report.outcome) || would_change(report.outcome))
        ++state.tallies.replaced_count;
    if (failed(report.outcome))
        ++state.tallies.failed_count;
    if (report.passed_over && state.tallies.files_passed_over++ == 0)
        state.tallies.first_file_passed_over = path;
}

std::string result_line(const RunState& state, const std::string& path, FileOutcome outcome) {
    // Among diffs, which are a patch, a result line is never one that a patch could take in.
    return (state.settings.diff ? diff_result_path(path) : path) + outcome_message(outcome);
}

bool has_diff(const RunState& state, const FileReport& report) {
    return state.settings.diff && (changed(report.outcome) || would_change(report.outcome)) &&
           !report.diff_text.empty();
}

void write_file_diff(const RunState& state, const std::string& path, const FileReport& report,
                     const PieceSink& out) {
    const DiffStyle style{stdout_takes_colour(), stdout_acts_on_controls(), line_end};
    if (!state.settings.wide_mode) {
        write_diff(path, report.diff_text, report.diff_line, state.settings.find_text,
                   state.settings.replace_text, state.settings.preview, style, out);
        return;
    }
    const std::u16string_view units(reinterpret_cast<const char16_t*>(report.diff_text.data()),
                                    report.diff_text.size() / 2);
    write_diff(path, units, report.diff_line, state.settings.find_wide, state.settings.replace_wide,
               state.settings.preview, style, out);
}

bool line_is_record(const FileReport& report) {
    return changed(report.outcome) || failed(report.outcome);
}

void write_result_line(const RunState& state, const std::string& path, const FileReport& report) {
    if (line_is_record(report))
        stdout_write_record(result_line(state, path, report.outcome), path);
    else
        stdout_write_line(result_line(state, path, report.outcome));
}

void rewrite_file(RunState& state, FilesMet& files, Folder& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link) {
    static FileBuffers buffers;
    const FileReport report = rewrite_one(
        state, files, folder, name, attributes, path, follow_link, buffers, false,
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
    write_result_line(state, path, report);
    if (has_diff(state, report))
        write_file_diff(state, path, report, [](std::string_view bytes) {
            stdout_write_text(bytes);
            return true;
        });
    // The line of a file that changed, or may have, is out once the file is: it is the record of
    // what was done if the process is killed.
    if (line_is_record(report))
        stdout_flush();
}
