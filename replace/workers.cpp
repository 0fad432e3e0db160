#include "replace/workers.h"

#include "output/channels.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "replace/file_buffers.h"
#include "replace/rewrite.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// How far the threads may run ahead of the earliest file not yet out: files done, and the bytes
// of their lines and diffs. A file's diff past `diff_ahead` waits for its turn, then goes out as
// it is made.
constexpr std::size_t files_ahead = 256;
constexpr std::size_t bytes_ahead = 4 << 20;
constexpr std::size_t diff_ahead = 1 << 20;
// Files handed on and not yet taken, per thread.
constexpr std::size_t queued_per_thread = 8;
// The content that the files not first in turn may hold at once: this much, or the largest
// file's content asked for so far. The first in turn may always hold its own, so that the run goes
// on whatever the files; so at most about twice the largest changing file is held.
constexpr std::size_t content_budget_floor = 64u << 20;
// What a thread keeps of its content buffer from file to file: no budget counts it, so no more
// than a window.
constexpr std::size_t content_kept = window_size;
// How often a waiting walk looks whether a signal asked the process to end.
constexpr auto signal_poll = std::chrono::milliseconds(20);

struct Job {
    std::uint64_t index = 0; // the file's place in walk order
    std::shared_ptr<Folder> folder;
    std::string name;
    std::uint32_t attributes = 0;
    std::string path;
    bool follow_link = false;
};

// A file done, waiting for its turn to go out.
struct Done {
    std::string path;
    FileReport report;
    std::string diff; // the diff's bytes, where it is not out already
    bool out = false; // its thread has written its line and diff, in its turn
};

} // namespace

struct Workers {
    RunState* state = nullptr;
    FilesMet* files = nullptr;
    std::mutex lock;
    std::condition_variable job_ready; // a job to take, or the end
    std::condition_variable room;      // the queue or the run-ahead has room
    std::condition_variable turns;     // a file's identity turn, its turn to go out, or memory
    std::condition_variable all_out;   // every file handed on is out
    std::deque<Job> queue;
    std::uint64_t handed_on = 0;        // jobs handed on so far: the next one's index
    std::uint64_t next_out = 0;         // every file before this one is out, or being written
    std::uint64_t written = 0;          // every file before this one is out
    bool writer_busy = false;           // a thread is writing lines, with the lock let go
    std::map<std::uint64_t, Done> done; // done and not yet out
    std::size_t bytes_done = 0;         // of their lines and diffs
    // Identity turns: every file before `identity_turn` has been checked; those checked out of
    // turn wait in `checked_ahead`.
    std::uint64_t identity_turn = 0;
    std::set<std::uint64_t> checked_ahead;
    bool first_follows_link = false; // the first file is a link the path names
    // Content held, by file; the files waiting for it, to be granted in walk order.
    std::map<std::uint64_t, std::size_t> held;
    std::size_t held_bytes = 0;
    std::size_t largest_content = 0;
    std::set<std::uint64_t> waiting_for_content;
    // Files being processed, and how many may be at once: fewer once descriptors ran out.
    std::int32_t active = 0;
    std::int32_t most_active = 0;
    // Of those, the ones waiting for an earlier file (its turn, the content it holds, or a
    // descriptor it may let go); and how often a file has let its descriptors go, for those
    // waiting for one.
    std::int32_t waiting = 0;
    std::atomic<std::uint64_t> let_go = 0;
    // The walk waits for the threads: it holds no descriptor but its folders' meanwhile.
    bool walk_waiting = false;
    bool walk_done = false;
    bool stopping = false;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    // Each thread's memory, kept from file to file; on the heap, as it is large.
    std::vector<std::unique_ptr<FileBuffers>> buffers;
};

namespace {

// With the lock held, while the walk waits for the threads: what it opened for a moment is closed
// by then, which a file out of descriptors may try again.
struct WalkWaiting {
    Workers& workers;
    explicit WalkWaiting(Workers& waiting) : workers(waiting) {
        workers.walk_waiting = true;
        ++workers.let_go;
        workers.room.notify_all();
    }
    ~WalkWaiting() { workers.walk_waiting = false; }
};

// With the lock held: waits on `on` until `ready`, counted among the files that wait for an
// earlier one while it does.
template <typename Ready>
void wait_for_earlier(Workers& workers, std::condition_variable& on,
                      std::unique_lock<std::mutex>& held, Ready ready) {
    if (ready())
        return;
    ++workers.waiting;
    workers.room.notify_all(); // a file out of descriptors may wait in vain now
    on.wait(held, ready);
    --workers.waiting;
}

// With the lock held: `index` has had its identity turn.
void end_identity_turn(Workers& workers, std::uint64_t index) {
    if (index != workers.identity_turn) {
        workers.checked_ahead.insert(index);
        return;
    }
    ++workers.identity_turn;
    while (!workers.checked_ahead.empty() &&
           *workers.checked_ahead.begin() == workers.identity_turn) {
        workers.checked_ahead.erase(workers.checked_ahead.begin());
        ++workers.identity_turn;
    }
    workers.turns.notify_all();
}

// With the lock held: writes out the lines of the files done whose turn has come, in walk order,
// and counts them. Files that a signal stopped have no line; nor do those not done at a stop. One
// thread writes at a time, and with the lock let go, so that an output that takes its bytes slowly
// holds up no other thread's work: a thread that finds another writing leaves its files to that
// one, which looks again before it stops. `writing` tells that the caller is the writer already.
void write_out(Workers& workers, std::unique_lock<std::mutex>& held, bool writing = false) {
    if (!writing) {
        if (workers.writer_busy)
            return;
        workers.writer_busy = true;
    }
    std::vector<Done> batch;
    for (;;) {
        for (auto next = workers.done.find(workers.next_out); next != workers.done.end();
             next = workers.done.find(workers.next_out)) {
            workers.bytes_done -= next->second.path.size() + next->second.diff.size();
            batch.push_back(std::move(next->second));
            workers.done.erase(next);
            ++workers.next_out;
        }
        if (batch.empty())
            break;
        const std::uint64_t out_to = workers.next_out;
        workers.room.notify_all();
        workers.turns.notify_all();
        held.unlock();
        bool record = false;
        for (const Done& file : batch) {
            if (file.report.stopped)
                continue;
            count_file(*workers.state, file.path, file.report);
            if (!file.out) {
                stdout_write_line(result_line(*workers.state, file.path, file.report.outcome));
                if (!file.diff.empty())
                    stdout_write_text(file.diff);
            }
            record = record || line_is_record(file.report);
        }
        // The line of a file that changed, or may have, is out as soon as its file and every
        // earlier one are: it is the record of what was done if the process is killed.
        if (record)
            stdout_flush();
        batch.clear();
        held.lock();
        workers.written = out_to;
        workers.turns.notify_all();
        if (workers.written == workers.handed_on)
            workers.all_out.notify_all();
    }
    workers.writer_busy = false;
    workers.turns.notify_all(); // lines out, and the writing free for a file's own diff
}

// With the lock held: the file is done. `writing`: its thread is the writer, as for a diff that
// went out as it was made.
void finish_file(Workers& workers, std::unique_lock<std::mutex>& held, std::uint64_t index,
                 Done file, bool writing = false) {
    workers.bytes_done += file.path.size() + file.diff.size();
    workers.done.emplace(index, std::move(file));
    write_out(workers, held, writing);
}

// The identity turn of one file: a file that may be met again waits until every earlier file has
// had its turn, so that of two names of one file the first in walk order is the one rewritten;
// any other file can only be one that a link the path names led to, the first file.
bool met_in_turn(Workers& workers, std::uint64_t index, const FileIdentity& identity,
                 std::uint32_t link_count, bool follow_link, bool& stopped) {
    std::unique_lock<std::mutex> held(workers.lock);
    FilesMet& files = *workers.files;
    const std::uint64_t wait_for = may_meet_again(files, identity, link_count, follow_link)
                                       ? index
                                       : (workers.first_follows_link && index > 0 ? 1 : 0);
    wait_for_earlier(workers, workers.turns, held,
                     [&] { return workers.stopping || workers.identity_turn >= wait_for; });
    stopped = workers.stopping;
    const bool met = !stopped && met_before(files, identity, link_count, follow_link);
    end_identity_turn(workers, index);
    // A file met again, or one a stop leaves alone, is not opened.
    return met || stopped;
}

// Content for a file: granted in walk order, within the budget, and always to the first in turn.
bool grant_content(Workers& workers, std::uint64_t index, std::size_t bytes) {
    std::unique_lock<std::mutex> held(workers.lock);
    workers.largest_content = std::max(workers.largest_content, bytes);
    workers.waiting_for_content.insert(index);
    wait_for_earlier(workers, workers.turns, held, [&] {
        if (workers.stopping || index == workers.next_out)
            return true;
        const auto head = workers.held.find(workers.next_out);
        const std::size_t others =
            workers.held_bytes - (head == workers.held.end() ? 0 : head->second);
        const std::size_t budget = std::max(content_budget_floor, workers.largest_content);
        return *workers.waiting_for_content.begin() == index && others + bytes <= budget;
    });
    workers.waiting_for_content.erase(index);
    workers.turns.notify_all(); // the next one waiting may be granted now
    if (workers.stopping)
        return false;
    workers.held[index] += bytes;
    workers.held_bytes += bytes;
    return true;
}

void release_content(Workers& workers, std::uint64_t index) {
    const std::lock_guard<std::mutex> held(workers.lock);
    const auto granted = workers.held.find(index);
    if (granted == workers.held.end())
        return;
    workers.held_bytes -= granted->second;
    workers.held.erase(granted);
    workers.turns.notify_all();
}

// Makes the diff of a file: its bytes are kept while they are few, else the file waits for its
// turn to go out and, as the writer, writes its line and diff itself; `writer` tells it became the
// writer.
void make_diff(Workers& workers, std::uint64_t index, Done& file, bool& writer) {
    const PieceSink out = [&](std::string_view bytes) {
        if (!file.out && file.diff.size() + bytes.size() <= diff_ahead) {
            file.diff.append(bytes);
            return true;
        }
        if (!file.out) {
            std::unique_lock<std::mutex> held(workers.lock);
            ++workers.let_go; // the file is closed
            wait_for_earlier(workers, workers.turns, held, [&] {
                return workers.stopping || (workers.written == index && !workers.writer_busy);
            });
            // A run stopped for a failure of its own may never come to this file's turn: its line
            // goes out in turn if it comes, without the diff.
            if (workers.written != index || workers.writer_busy) {
                file.diff.clear();
                return false;
            }
            workers.writer_busy = true;
            writer = true;
            held.unlock();
            stdout_write_line(result_line(*workers.state, file.path, file.report.outcome));
            stdout_write_text(file.diff);
            file.diff.clear();
            file.out = true;
        }
        stdout_write_text(bytes);
        return true;
    };
    write_file_diff(*workers.state, file.path, file.report, out);
}

// Takes the next job, in walk order; false once there is none and the walk is done. A job is taken
// while the threads are not too far ahead and no more files than may be are under way; the first
// in turn is always taken.
bool take_job(Workers& workers, Job& job) {
    std::unique_lock<std::mutex> held(workers.lock);
    workers.job_ready.wait(held, [&] {
        if (workers.queue.empty())
            return workers.walk_done || workers.stopping;
        if (workers.queue.front().index == workers.next_out)
            return true;
        return workers.done.size() < files_ahead && workers.bytes_done < bytes_ahead &&
               workers.active < workers.most_active;
    });
    if (workers.queue.empty())
        return false;
    job = std::move(workers.queue.front());
    workers.queue.pop_front();
    ++workers.active;
    workers.room.notify_all();
    return true;
}

// Where descriptors ran out: one file fewer may be under way from now on, and this one waits
// until another file lets a descriptor go (`let_go` passes `let_go_before`), to be tried again.
// False when the run is stopping, or when the file is the first in turn and every other file
// under way waits for it: then running out is what the file gets.
bool wait_for_descriptors(Workers& workers, std::uint64_t index, std::uint64_t let_go_before,
                          bool& stopped) {
    std::unique_lock<std::mutex> held(workers.lock);
    workers.most_active = std::max(1, std::min(workers.most_active, workers.active - 1));
    ++workers.waiting;
    workers.room.notify_all();
    workers.room.wait(held, [&] {
        return workers.stopping || workers.let_go != let_go_before ||
               (index == workers.next_out && workers.waiting == workers.active &&
                workers.walk_waiting);
    });
    --workers.waiting;
    stopped = workers.stopping;
    return !workers.stopping && workers.let_go != let_go_before;
}

// Rewrites the job's file; `turn_taken` tells whether it has had its identity turn, `writer`
// whether its thread became the writer.
void run_job(Workers& workers, FileBuffers& buffers, const Job& job, bool& turn_taken, Done& file,
             bool& writer) {
    file.path = job.path;
    bool stopped = false;
    buffers.may_keep = [&](std::size_t bytes) { return grant_content(workers, job.index, bytes); };
    bool met_answer = false;
    const MetBefore met = [&](const FileIdentity& identity, std::uint32_t links, bool follow) {
        // A file tried again, once descriptors ran out, keeps the answer of its one turn.
        if (!turn_taken)
            met_answer = met_in_turn(workers, job.index, identity, links, follow, stopped);
        turn_taken = true;
        return met_answer;
    };
    for (;;) {
        const std::uint64_t let_go_before = workers.let_go;
        file.report = rewrite_one(*workers.state, *workers.files, *job.folder, job.name,
                                  job.attributes, job.path, job.follow_link, buffers, true, met);
        if (!file.report.passed_over ||
            !wait_for_descriptors(workers, job.index, let_go_before, stopped))
            break;
    }
    file.report.stopped = file.report.stopped || stopped;
    if (!file.report.stopped && has_diff(*workers.state, file.report))
        make_diff(workers, job.index, file, writer);
}

// With the lock held: a failure of the run's own, not a file's (its memory, say), stops the
// threads, and is thrown again once they have ended.
void stop_for_failure(Workers& workers, std::exception_ptr failure) {
    if (!workers.failure)
        workers.failure = std::move(failure);
    workers.stopping = true;
    workers.job_ready.notify_all();
    workers.turns.notify_all();
    workers.room.notify_all();
    workers.all_out.notify_all();
}

void take_and_do(Workers& workers, FileBuffers& buffers) {
    Job job;
    while (take_job(workers, job)) {
        bool turn_taken = false;
        bool writer = false;
        Done file;
        std::exception_ptr failure;
        try {
            run_job(workers, buffers, job, turn_taken, file, writer);
        } catch (...) {
            failure = std::current_exception();
            // A file that changed, or may have, keeps its line; any other is left without one.
            file.diff.clear();
            file.report.stopped = file.report.stopped || !line_is_record(file.report);
        }
        // The memory goes back before its grant does, so that no other file counts on it meanwhile.
        give_back_room(buffers.content, content_kept);
        release_content(workers, job.index);
        job.folder.reset(); // the last file of a folder closes it
        std::unique_lock<std::mutex> held(workers.lock);
        if (failure)
            stop_for_failure(workers, failure);
        if (!turn_taken)
            end_identity_turn(workers, job.index);
        --workers.active;
        ++workers.let_go; // its file, and maybe its folder, are closed
        workers.room.notify_all();
        // A job may be taken now, where one waits: threads waiting for the walk stay asleep.
        if (!workers.queue.empty())
            workers.job_ready.notify_all();
        const bool record = !file.report.stopped && line_is_record(file.report);
        finish_file(workers, held, job.index, std::move(file), writer);
        // A file that changed, or may have, waits with its thread until its line is out: so after
        // a kill fewer changed files than there are threads lack their line.
        if (record)
            workers.turns.wait(held,
                               [&] { return workers.stopping || workers.written > job.index; });
    }
}

void work(Workers& workers, FileBuffers& buffers) {
    try {
        take_and_do(workers, buffers);
    } catch (...) {
        const std::lock_guard<std::mutex> held(workers.lock);
        stop_for_failure(workers, std::current_exception());
    }
}

// Ends the threads once their jobs are done; a failure of one of them is thrown again.
void join_all(Workers& workers) {
    for (std::thread& thread : workers.threads)
        if (thread.joinable())
            thread.join();
    std::unique_lock<std::mutex> held(workers.lock);
    workers.writer_busy = false; // no thread is left to write, even one a failure ended
    write_out(workers, held);
    // After a failure, a file may never be done: the lines of the files done after it go out,
    // in walk order, past the gap.
    while (workers.failure && !workers.done.empty()) {
        workers.next_out = workers.done.begin()->first;
        write_out(workers, held);
    }
    if (workers.failure)
        std::rethrow_exception(std::exchange(workers.failure, nullptr));
}

} // namespace

std::int32_t default_workers(bool one_file) {
    if (one_file)
        return 1;
    return std::min<std::int32_t>(usable_processors(), 16);
}

Workers* workers_start(RunState& state, FilesMet& files, std::int32_t count) {
    WorkersOwner workers(new Workers);
    workers->state = &state;
    workers->files = &files;
    workers->most_active = count;
    // As many threads as the system gives, and memory for; with fewer than two, the run's own
    // thread alone.
    const auto fewer = [&] {
        if (workers->threads.size() < 2)
            return false;
        workers->most_active = static_cast<std::int32_t>(workers->threads.size());
        return true;
    };
    try {
        for (std::int32_t i = 0; i < count; ++i) {
            workers->buffers.push_back(std::make_unique<FileBuffers>());
            workers->threads.emplace_back(work, std::ref(*workers),
                                          std::ref(*workers->buffers.back()));
        }
    } catch (const std::system_error&) {
        if (!fewer())
            return nullptr;
    } catch (const std::bad_alloc&) {
        if (!fewer())
            return nullptr;
    }
    return workers.release();
}

void workers_take(Workers& workers, const std::shared_ptr<Folder>& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link) {
    std::unique_lock<std::mutex> held(workers.lock);
    const std::size_t queued_limit = queued_per_thread * workers.threads.size();
    if (!workers.stopping && workers.queue.size() >= queued_limit) {
        const WalkWaiting waits(workers);
        while (!workers.stopping && workers.queue.size() >= queued_limit) {
            // A signal is acted on by the walk, which must not wait past it.
            if (termination_requested())
                return;
            workers.room.wait_for(held, signal_poll);
        }
    }
    if (workers.stopping)
        return;
    if (workers.handed_on == 0)
        workers.first_follows_link = follow_link;
    workers.queue.push_back(Job{workers.handed_on++, folder, name, attributes, path, follow_link});
    workers.job_ready.notify_one();
}

namespace {

// With the lock held: waits until every file handed on is out, or the threads stop for a failure
// of the run's own; false when a signal asks the process to end first.
bool wait_all_out(Workers& workers, std::unique_lock<std::mutex>& held) {
    if (workers.stopping || workers.written == workers.handed_on)
        return true;
    const WalkWaiting waits(workers);
    while (!workers.stopping && workers.written < workers.handed_on) {
        if (termination_requested())
            return false; // the walk's caller stops the run
        workers.all_out.wait_for(held, signal_poll);
    }
    return true;
}

} // namespace

bool workers_drain(Workers& workers) {
    std::unique_lock<std::mutex> held(workers.lock);
    return wait_all_out(workers, held);
}

void workers_finish(Workers& workers) {
    {
        std::unique_lock<std::mutex> held(workers.lock);
        workers.walk_done = true;
        workers.job_ready.notify_all();
        if (!wait_all_out(workers, held))
            return;
    }
    join_all(workers);
}

void workers_stop(Workers& workers) {
    {
        std::unique_lock<std::mutex> held(workers.lock);
        workers.stopping = true;
        // Files not yet begun are left as they are, with no line.
        while (!workers.queue.empty()) {
            Job job = std::move(workers.queue.front());
            workers.queue.pop_front();
            end_identity_turn(workers, job.index);
            Done file;
            file.report.stopped = true;
            finish_file(workers, held, job.index, std::move(file));
        }
        workers.job_ready.notify_all();
        workers.turns.notify_all();
        workers.room.notify_all();
    }
    join_all(workers);
}

void workers_end(Workers* workers) {
    if (workers == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> held(workers->lock);
        workers->stopping = true;
        workers->walk_done = true;
        workers->job_ready.notify_all();
        workers->turns.notify_all();
        workers->room.notify_all();
    }
    for (std::thread& thread : workers->threads)
        if (thread.joinable())
            thread.join();
    delete workers;
}
