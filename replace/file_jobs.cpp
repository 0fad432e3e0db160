// The running of one file on its thread: its rewrite, with the turns, the content and the space
// it asks for on the way, and its end.
#include "replace/workers_shared.h"

#include "platform/files.h"
#include "platform/process.h"
#include "replace/file_buffers.h"
#include "replace/rewrite.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

// What a thread keeps of its content buffer from file to file: no budget counts it, so no more
// than a window.
constexpr std::size_t content_kept = window_size;
// How often the first file in turn is tried, and how long apart, where descriptors ran out and
// no file of the run's can let one go.
constexpr std::int32_t descriptor_tries = 10;
constexpr auto descriptor_pause = std::chrono::milliseconds(5);

// Where descriptors ran out: one chunk fewer may be under way from now on, and this file waits
// until another file lets a descriptor go (`let_go` passes `let_go_before`), to be tried again.
// When the file is the first in turn and every other file under way waits for it, none of the
// run's files will let one go, but a descriptor that is not the run's (the system's, the C
// library's) may come free: the file is tried again after a short pause, `descriptor_tries`
// times in all (`tries` counts them), before running out is what it gets. False then, and when
// the run is stopping.
bool wait_for_descriptors(Workers& workers, Untold& untold, std::uint64_t index,
                          std::uint64_t let_go_before, std::int32_t& tries, bool& stopped) {
    std::unique_lock<std::mutex> held(workers.lock);
    tell(workers, untold, held);
    workers.most_active = std::max(1, std::min(workers.most_active, workers.active - 1));
    ++workers.waiting;
    ++workers.short_of_descriptors;
    wake_all(workers.room);
    wait_until(workers.room, held, [&] {
        return workers.stopping || workers.let_go != let_go_before ||
               (index == workers.next_out && workers.waiting == workers.active &&
                workers.walk_waiting && workers.side_running == 0);
    });
    --workers.short_of_descriptors;
    --workers.waiting;
    stopped = workers.stopping;
    if (stopped || workers.let_go != let_go_before)
        return !stopped;
    if (++tries >= descriptor_tries)
        return false;
    held.unlock();
    std::this_thread::sleep_for(descriptor_pause);
    return true;
}

// The job's name in its folder, and its full path.
void name_job(const Job& job, std::string& name, std::string& path) {
    const FolderFiles& files = *job.files;
    name.assign(files.names, job.name_at, job.name_size);
    if (files.path.empty()) {
        path.reserve(files.text.size() + name.size());
        path.assign(files.text).append(name);
    } else {
        path = files.path;
    }
}

} // namespace

// The identity turns of a chunk's files are taken as soon as its thread takes it, one after
// another, before any of them is rewritten: a file that may be met again then waits only for the
// earlier files to be looked at, never for them to be rewritten. One whose turn stays open until
// its open settles is opened here too, and holds its descriptor until its rewrite.
void ask_ahead(Workers& workers, Untold& untold, const std::vector<Job>& jobs,
               std::vector<JobEnd>& ends) {
    std::string name;
    for (std::size_t at = 0; at < jobs.size(); ++at) {
        if (workers.stopping_seen || termination_requested())
            break;
        const Job& job = jobs[at];
        JobEnd& end = ends[at];
        name_job(job, name, end.file.path);
        const std::string& path = end.file.path;
        if (!identity_wanted(job.attributes, job.follow_link, path)) {
            untold.turns.push_back(job.index);
            end.turn_taken = true;
            continue;
        }
        FileStart& start = end.start;
        Folder& folder = *job.files->folder;
        start.asked = true;
        std::uint32_t links = 0;
        start.examined = file_identity_of(folder, name, path, job.follow_link, start.identity,
                                          links, start.failure);
        end.turn_taken = true;
        if (!start.examined) {
            untold.turns.push_back(job.index);
            continue;
        }
        end.identity = start.identity;
        start.met = met_in_turn(workers, untold, job.index, start.identity, links, job.follow_link,
                                end.stopped, end.turn_open);
        if (!end.turn_open)
            continue;
        bool out_of_handles = false;
        start.opened = file_open(folder, name, path, job.follow_link, start.file, out_of_handles);
        end.turn_open = false;
        settle_turn(workers, job.index, start.identity, start.opened || out_of_handles);
    }
    if (!untold.turns.empty()) {
        std::unique_lock<std::mutex> held(workers.lock);
        tell(workers, untold, held);
    }
}

void run_job(Workers& workers, Untold& untold, FileBuffers& buffers, const Job& job, JobEnd& end) {
    Done& file = end.file;
    std::string name;
    if (end.start.asked)
        name.assign(job.files->names, job.name_at, job.name_size);
    else
        name_job(job, name, file.path);
    bool stopped = end.stopped;
    buffers.may_keep = [&](std::size_t bytes) {
        return grant_content(workers, untold, job.index, bytes, end.quick_granted, end.granted);
    };
    bool met_answer = false;
    const MetBefore met = [&](const FileIdentity& identity, std::uint32_t links, bool follow) {
        // A file tried again, once descriptors ran out, keeps the answer of its one turn.
        if (!end.turn_taken) {
            end.identity = identity;
            met_answer = met_in_turn(workers, untold, job.index, identity, links, follow, stopped,
                                     end.turn_open);
        }
        end.turn_taken = true;
        return met_answer;
    };
    const OpenSettled settled = [&](bool met_now) {
        if (!end.turn_open)
            return;
        end.turn_open = false;
        settle_turn(workers, job.index, end.identity, met_now);
    };
    const ReserveSpace reserve = [&](File& held, std::uint64_t from, std::uint64_t to,
                                     bool& stopped_first) {
        return reserve_in_turn(workers, untold, job.index, held, from, to, stopped_first,
                               end.space_held, end.space_turn_ended);
    };
    for (std::int32_t tries = 0;;) {
        const std::uint64_t let_go_before = workers.let_go;
        file.report = rewrite_one(*workers.state, *workers.files, *job.files->folder, name,
                                  job.attributes, file.path, job.follow_link, job.listed, buffers,
                                  true, met, settled, reserve, &end.start);
        if (!file.report.passed_over ||
            !wait_for_descriptors(workers, untold, job.index, let_go_before, tries, stopped))
            break;
    }
    // The write-back, if any, is over.
    if (end.space_held) {
        release_space(workers, job.index);
        end.space_held = false;
    }
    if (!end.space_turn_ended) {
        untold.space_turns.push_back(job.index);
        end.space_turn_ended = true;
    }
    file.report.stopped = file.report.stopped || stopped;
    if (!file.report.stopped && has_diff(*workers.state, file.report))
        make_diff(workers, untold, job.index, file, end.writer);
}

// Ends one file. A file that changed, or may have, or whose thread writes, or that was granted
// content, or that failed the run, is told at once, as is any file while another waits for a
// descriptor; any other waits to be told with the next.
void end_job(Workers& workers, Untold& untold, Job& job, JobEnd end, std::exception_ptr failure,
             FileBuffers& buffers) {
    // The memory goes back before its grant does, so that no other file counts on it meanwhile.
    give_back_room(buffers.content, content_kept);
    if (end.quick_granted > 0)
        release_quick_content(workers, end.quick_granted);
    job.files.reset(); // the last file of a folder closes it
    ++workers.let_go;  // its file, and maybe its folder, are closed
    const bool record = !end.file.report.stopped && line_is_record(end.file.report);
    if (!failure && !record && !end.writer && !end.granted && !end.turn_open &&
        workers.short_of_descriptors == 0) {
        if (!end.turn_taken)
            untold.turns.push_back(job.index);
        if (!end.space_turn_ended)
            untold.space_turns.push_back(job.index);
        untold.done.emplace_back(job.index, std::move(end.file));
        return;
    }
    if (end.space_held)
        release_space(workers, job.index); // a failure of the run's own ended it early
    std::unique_lock<std::mutex> held(workers.lock);
    if (end.granted)
        release_content(workers, job.index);
    tell(workers, untold, held);
    if (failure)
        stop_for_failure(workers, failure);
    if (!end.turn_taken || end.turn_open)
        end_identity_turn(workers, job.index);
    if (!end.space_turn_ended)
        end_space_turn(workers, job.index);
    wake_all(workers.room);
    workers.records_waiting += record ? 1 : 0;
    workers.records_done += record ? 1 : 0;
    finish_file(workers, held, job.index, std::move(end.file), end.writer);
    if (record) {
        const auto ready = [&] {
            return workers.stopping || workers.written > job.index ||
                   workers.records_waiting <= workers.records_ahead;
        };
        if (ready())
            return;
        const auto waits = workers.record_waits.insert(job.index);
        wait_for_earlier(workers, workers.records, held, ready);
        workers.record_waits.erase(waits);
    }
}
