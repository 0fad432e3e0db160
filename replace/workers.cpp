// The pool: the threads and their start, the chunks and side steps they take, the files handed on
// to them, and the procedures of replace/workers.h.
#include "replace/workers.h"

#include "platform/process.h"
#include "replace/file_buffers.h"
#include "replace/rewrite.h"
#include "replace/workers_shared.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// How far the threads may run ahead of the earliest file not yet out: files done, per thread (a
// few of the largest chunks each, so that one thread behind holds up no other), and the bytes of
// their lines and diffs.
constexpr std::size_t files_ahead_per_thread = 256;
constexpr std::size_t bytes_ahead = 4 << 20;
// Files handed on and not yet taken, per thread.
constexpr std::size_t queued_per_thread = 128;
// The walk hands files on in chunks, and a thread takes a chunk at a time and rewrites its files
// in order, so that a run of small files costs the threads little of each other's time. A chunk
// goes on once its files would take the threads about `chunk_time`, as their files so far took,
// with at least one file and at most `chunk_most`; or once it is `chunk_age` old.
constexpr auto chunk_time = std::chrono::milliseconds(1);
constexpr std::size_t chunk_most = 64;
constexpr auto chunk_age = std::chrono::milliseconds(1);
// Files that changed, or may have, done ahead of their lines, per thread: so after a kill at most
// this many per thread, and those being rewritten, lack their line. A tighter bound holds the
// threads back, as the files before those lines are being rewritten in other threads' chunks.
constexpr std::int32_t records_per_thread = 8;
// Threads that start as soon as files wait for them, as many as the default count at most; a
// thread past these starts only where the last one made the files go faster (a thread costs
// memory, about a megabyte under Wine, whether it works or not).
constexpr std::size_t eager_threads = 16;
// How often a waiting walk looks whether a signal asked the process to end.
constexpr auto signal_poll = std::chrono::milliseconds(20);

// With the lock held, while the walk waits for the threads: what it opened for a moment is closed
// by then, which a file out of descriptors may try again.
struct WalkWaiting {
    Workers& workers;
    explicit WalkWaiting(Workers& waiting) : workers(waiting) {
        workers.walk_waiting = true;
        ++workers.let_go;
        wake_all(workers.room);
    }
    ~WalkWaiting() { workers.walk_waiting = false; }
};

// With the lock held: every waiting thread looks again, as the run is stopping.
void stop_all(Workers& workers) {
    workers.stopping = true;
    workers.stopping_seen = true;
    for (Waiters* waiters : {&workers.jobs, &workers.room, &workers.turns, &workers.identity,
                             &workers.lines, &workers.records})
        waiters->changed.notify_all();
    workers.all_out.notify_all();
}

} // namespace

// With the lock held: one more step of the run's other work is ready for a thread to take.
void make_side_ready(Workers& workers) {
    workers.side_wants_room = false;
    ++workers.side_ready;
    wake_one(workers.jobs);
}

// With the lock held: a failure of the run's own, not a file's (its memory, say), stops the
// threads, and is thrown again once they have ended.
void stop_for_failure(Workers& workers, std::exception_ptr failure) {
    if (!workers.failure)
        workers.failure = std::move(failure);
    stop_all(workers);
}

namespace {

// Files handed on and not yet taken that the threads may have waiting for them.
std::size_t queued_limit(const Workers& workers) {
    return queued_per_thread * std::max<std::size_t>(1, workers.thread_count.load());
}

// With the lock held: true when the next chunk may be taken: the one with the first file in turn
// always, another while the threads are not too far ahead and no more chunks than may be are
// under way.
bool chunk_takeable(const Workers& workers) {
    if (workers.queue.empty())
        return false;
    if (workers.queue.front().jobs.front().index == workers.next_out)
        return true;
    return workers.done.size() < files_ahead_per_thread * workers.threads.size() &&
           workers.bytes_done < bytes_ahead && workers.active < workers.most_active;
}

enum Taken { taken_none, taken_chunk, taken_side_step };

// Takes the next chunk, in walk order, once the chunk before is done (`ending`), or a step of the
// run's other work: a step first while few files wait, a chunk first else. None once there is
// nothing left and the walk is done, or the run stops.
Taken take_chunk(Workers& workers, Untold& untold, bool ending, Chunk& chunk) {
    std::unique_lock<std::mutex> held(workers.lock);
    if (ending) {
        --workers.active;
        wake_all(workers.room);
    }
    tell(workers, untold, held);
    wait_until(workers.jobs, held, [&] {
        return workers.stopping || workers.side_ready > 0 || chunk_takeable(workers) ||
               (workers.queue.empty() && workers.walk_done);
    });
    // A stopping run takes no step; the chunks left are taken, their files not begun.
    if (workers.stopping && workers.queue.empty())
        return taken_none;
    const bool side_first = workers.queued * 2 < queued_limit(workers);
    if (!workers.stopping && workers.side_ready > 0 && (side_first || !chunk_takeable(workers))) {
        --workers.side_ready;
        ++workers.side_running;
        if (workers.side_ready > 0 || chunk_takeable(workers))
            wake_one(workers.jobs);
        return taken_side_step;
    }
    if (workers.queue.empty())
        return taken_none;
    chunk = std::move(workers.queue.front());
    workers.queue.pop_front();
    workers.queued -= chunk.jobs.size();
    ++workers.active;
    wake_all(workers.room);
    if (workers.side_wants_room && workers.queued < queued_limit(workers))
        make_side_ready(workers);
    if (!workers.queue.empty() || workers.side_ready > 0)
        wake_one(workers.jobs); // which takes the next one where it may
    else if (workers.walk_done)
        wake_all(workers.jobs); // none is left: the others end
    return taken_chunk;
}

// Runs one step of the run's other work, with the lock let go.
void run_side_step(Workers& workers) {
    std::exception_ptr failure;
    try {
        workers.side_step();
    } catch (...) {
        failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> held(workers.lock);
    --workers.side_running;
    // What the step opened for a moment is closed by now, which a file out of descriptors may
    // try again.
    ++workers.let_go;
    wake_all(workers.room);
    if (failure)
        stop_for_failure(workers, failure);
}

// `buffers`: the thread's memory, taken at its first file and kept from file to file; on the heap,
// as it is large. Its pages cost nothing until a file's bytes are read into them.
void take_and_do(Workers& workers, Untold& untold, std::unique_ptr<FileBuffers>& buffers) {
    Chunk chunk;
    bool ending = false;
    for (;;) {
        const Taken taken = take_chunk(workers, untold, ending, chunk);
        ending = taken == taken_chunk;
        if (taken == taken_none)
            return;
        if (taken == taken_side_step) {
            run_side_step(workers);
            continue;
        }
        std::vector<JobEnd> ends(chunk.jobs.size());
        ask_ahead(workers, untold, chunk.jobs, ends);
        for (std::size_t at = 0; at < chunk.jobs.size(); ++at) {
            Job& job = chunk.jobs[at];
            JobEnd& end = ends[at];
            std::exception_ptr failure;
            if (!buffers)
                buffers.reset(new FileBuffers); // not value-initialised: nothing touched
            if (workers.stopping_seen || termination_requested()) {
                end.file.report.stopped = true; // not begun: left as it is, without a line
            } else {
                const auto begun = std::chrono::steady_clock::now();
                try {
                    run_job(workers, untold, *buffers, job, end);
                } catch (...) {
                    failure = std::current_exception();
                    // A file that changed, or may have, keeps its line; any other is left without
                    // one.
                    end.file.diff.clear();
                    end.file.report.stopped =
                        end.file.report.stopped || !line_is_record(end.file.report);
                }
                untold.spent += std::chrono::steady_clock::now() - begun;
                ++untold.timed;
            }
            end_job(workers, untold, job, std::move(end), failure, *buffers);
        }
        chunk.jobs.clear();
    }
}

void work(Workers& workers) {
    Untold untold;
    std::unique_ptr<FileBuffers> buffers;
    try {
        take_and_do(workers, untold, buffers);
    } catch (...) {
        std::unique_lock<std::mutex> held(workers.lock);
        stop_for_failure(workers, std::current_exception());
        // No wait counts on the identity turns untold any more, as the run stops. The files done
        // untold changed nothing: where memory for their lines runs out too, they have none.
        try {
            for (auto& [index, file] : untold.done) {
                const std::size_t bytes = file.path.size() + file.diff.size();
                if (workers.done.emplace(index, std::move(file)).second)
                    workers.bytes_done += bytes;
            }
        } catch (const std::bad_alloc&) {
        }
    }
}

// No thread starts from now on, so that the threads can be joined while the last steps end.
void stop_starting(Workers& workers) {
    const std::lock_guard<std::mutex> held(workers.lock);
    workers.most_threads = workers.threads.size();
}

// Ends the threads once their jobs are done; a failure of one of them is thrown again.
void join_all(Workers& workers) {
    stop_starting(workers);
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

namespace {

// With the lock held: true when one more thread would make the files go faster, as far as the
// threads tell: more chunks wait than the threads waiting for one take (a thread woken that has
// not taken its chunk yet still counts as waiting), so that no more threads start than files are
// handed on at once; past `eager_threads`, also the last thread to start raised the files done per
// second by a tenth at least, once each thread has done a file since.
bool thread_wanted(Workers& workers) {
    const std::size_t threads = workers.threads.size();
    const std::size_t ready = workers.queue.size() + static_cast<std::size_t>(workers.side_ready);
    if (ready <= static_cast<std::size_t>(workers.jobs.waiting) || threads >= workers.most_threads)
        return false;
    if (threads < eager_threads)
        return true;
    if (workers.step_timed < threads)
        return false;
    const double rate = static_cast<double>(threads * workers.step_timed) /
                        static_cast<double>(std::max<std::int64_t>(1, workers.step_spent.count()));
    if (rate < workers.step_rate * 1.1)
        return false;
    workers.step_rate = rate;
    workers.step_spent = {};
    workers.step_timed = 0;
    return true;
}

// With the lock held: starts one more thread; false where the system gives none, or no memory for
// one, and then no more are started.
bool start_thread(Workers& workers) {
    try {
        workers.threads.emplace_back(work, std::ref(workers));
        workers.thread_count = workers.threads.size();
    } catch (const std::system_error&) {
        workers.most_threads = workers.threads.size();
        return false;
    } catch (const std::bad_alloc&) {
        workers.most_threads = workers.threads.size();
        return false;
    }
    // After a kill, at most this many changed files per thread that started lack their line.
    workers.records_ahead = records_per_thread * static_cast<std::int32_t>(workers.threads.size());
    return true;
}

} // namespace

Workers* workers_start(RunState& state, FilesMet& files, std::int32_t count, SideStep side_step) {
    WorkersOwner workers(new Workers);
    workers->state = &state;
    workers->files = &files;
    workers->side_step = std::move(side_step);
    workers->walk_waiting = static_cast<bool>(workers->side_step); // the walk is the threads' own
    workers->most_active = count;
    workers->most_threads = static_cast<std::size_t>(count);
    // One thread now, the others as files come that find no thread free: a thread costs memory
    // only where there is work for it. Without even one, the run's own thread alone.
    const std::lock_guard<std::mutex> held(workers->lock);
    if (!start_thread(*workers))
        return nullptr;
    return workers.release();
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

// Hands the walk's chunk on to the threads. Waits while the threads are far enough ahead, unless
// the walk is the threads' own work; drops the chunk once the run is stopping, its files not
// begun.
void hand_on_chunk(Workers& workers, std::unique_lock<std::mutex>& held) {
    Chunk& chunk = workers.walk_chunk;
    if (chunk.jobs.empty())
        return;
    const std::size_t queued_limit = queued_per_thread * workers.threads.size();
    if (!workers.side_step && !workers.stopping && workers.queued >= queued_limit) {
        const WalkWaiting waits(workers);
        while (!workers.stopping && workers.queued >= queued_limit) {
            // A signal is acted on by the walk, which must not wait past it.
            if (termination_requested())
                break;
            ++workers.room.waiting;
            workers.room.changed.wait_for(held, signal_poll);
            --workers.room.waiting;
        }
    }
    if (workers.stopping || termination_requested()) {
        chunk.jobs.clear();
        return;
    }
    if (workers.handed_on == 0)
        workers.first_follows_link = chunk.jobs.front().follow_link;
    for (Job& job : chunk.jobs)
        job.index = workers.handed_on++;
    workers.queued += chunk.jobs.size();
    workers.queue.push_back(std::move(chunk));
    chunk = Chunk{};
    if (thread_wanted(workers))
        start_thread(workers);
    wake_one(workers.jobs);
    // The next chunk holds what the threads take about `chunk_time` for, as far as they tell.
    if (workers.timed > 0) {
        const auto each = std::max<std::int64_t>(1, workers.spent.count() /
                                                        static_cast<std::int64_t>(workers.timed));
        const auto files = std::chrono::nanoseconds(chunk_time).count() / each;
        workers.chunk_files =
            std::clamp<std::size_t>(static_cast<std::size_t>(files), 1, chunk_most);
        // Where many files change, a chunk holds no more than a thread may finish ahead of their
        // lines, so that the threads take turns at the files before those lines, not wait.
        if (workers.records_done * 4 >= workers.timed)
            workers.chunk_files =
                std::min(workers.chunk_files, static_cast<std::size_t>(records_per_thread));
    }
}

} // namespace

void workers_take(Workers& workers, const std::shared_ptr<const FolderFiles>& files,
                  std::uint32_t name_at, std::uint32_t name_size, std::uint32_t attributes,
                  bool follow_link, bool listed) {
    Chunk& chunk = workers.walk_chunk;
    const auto now = std::chrono::steady_clock::now();
    if (chunk.jobs.empty())
        chunk.begun = now;
    chunk.jobs.push_back(Job{0, files, name_at, name_size, attributes, follow_link, listed});
    if (chunk.jobs.size() >= workers.chunk_files || now - chunk.begun >= chunk_age) {
        std::unique_lock<std::mutex> held(workers.lock);
        hand_on_chunk(workers, held);
    }
}

bool workers_want_files(Workers& workers) {
    return workers.queued.load() <
           chunk_most * std::max<std::size_t>(1, workers.thread_count.load());
}

void workers_hand_on(Workers& workers) {
    std::unique_lock<std::mutex> held(workers.lock);
    hand_on_chunk(workers, held);
}

void workers_side_ready(Workers& workers, std::int32_t steps) {
    if (steps <= 0)
        return;
    const std::lock_guard<std::mutex> held(workers.lock);
    if (workers.stopping)
        return;
    workers.side_ready += steps;
    if (thread_wanted(workers))
        start_thread(workers);
    if (steps > 1)
        wake_all(workers.jobs);
    else
        wake_one(workers.jobs);
}

bool workers_room_or_ask(Workers& workers) {
    if (workers.queued.load() < queued_limit(workers))
        return true;
    const std::lock_guard<std::mutex> held(workers.lock);
    if (workers.queued < queued_limit(workers))
        return true;
    workers.side_wants_room = true;
    return false;
}

bool workers_out_or_ask(Workers& workers) {
    std::unique_lock<std::mutex> held(workers.lock);
    hand_on_chunk(workers, held);
    if (workers.written == workers.handed_on)
        return true;
    workers.side_wants_drain = true;
    return false;
}

bool workers_stopping(Workers& workers) {
    return workers.stopping_seen;
}

void workers_walk_done(Workers& workers) {
    std::unique_lock<std::mutex> held(workers.lock);
    hand_on_chunk(workers, held);
    workers.walk_done = true;
    workers.jobs.changed.notify_all();
}

bool workers_drain(Workers& workers) {
    std::unique_lock<std::mutex> held(workers.lock);
    hand_on_chunk(workers, held);
    return wait_all_out(workers, held);
}

void workers_finish(Workers& workers) {
    {
        std::unique_lock<std::mutex> held(workers.lock);
        hand_on_chunk(workers, held);
        workers.walk_done = true;
        workers.jobs.changed.notify_all();
        if (!wait_all_out(workers, held))
            return;
    }
    join_all(workers);
}

void workers_stop(Workers& workers) {
    {
        std::unique_lock<std::mutex> held(workers.lock);
        workers.walk_chunk.jobs.clear(); // never handed on: no file of it has begun
        // Files not yet begun are left as they are, with no line.
        for (Chunk& chunk : workers.queue) {
            for (const Job& job : chunk.jobs) {
                end_identity_turn(workers, job.index);
                end_space_turn(workers, job.index);
                Done file;
                file.report.stopped = true;
                workers.done.emplace(job.index, std::move(file));
            }
        }
        workers.queue.clear();
        workers.queued = 0;
        stop_all(workers);
        write_out(workers, held);
    }
    join_all(workers);
}

void workers_end(Workers* workers) {
    if (workers == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> held(workers->lock);
        workers->walk_done = true;
        stop_all(*workers);
    }
    stop_starting(*workers);
    for (std::thread& thread : workers->threads)
        if (thread.joinable())
            thread.join();
    delete workers;
}
