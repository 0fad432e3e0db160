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
constexpr std::size_t queued_per_thread = 32;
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
// The content that the files not first in turn may hold at once: this much, or the largest
// file's content asked for so far. The first in turn may always hold its own, so that the run goes
// on whatever the files; so at most about twice the largest changing file is held.
constexpr std::size_t content_budget_floor = 64u << 20;
// What a thread keeps of its content buffer from file to file: no budget counts it, so no more
// than a window.
constexpr std::size_t content_kept = window_size;
// Threads that start as soon as files wait for them, as many as the default count at most; a
// thread past these starts only where the last one made the files go faster (a thread costs
// memory, about a megabyte under Wine, whether it works or not).
constexpr std::size_t eager_threads = 16;
// How often a waiting walk looks whether a signal asked the process to end.
constexpr auto signal_poll = std::chrono::milliseconds(20);
// How often the first file in turn is tried, and how long apart, where descriptors ran out and
// no file of the run's can let one go.
constexpr std::int32_t descriptor_tries = 10;
constexpr auto descriptor_pause = std::chrono::milliseconds(5);
// A write-back that may take free space starts out of its turn where its pool keeps this much
// more than all that is claimed there and its own need: more than the rewrite of the largest file
// the run rewrites may take (its content limit, with the file system's records), so that no
// earlier file's can be refused for the room it took, unless several earlier ones near that limit
// meet there. With less room, write-backs start in walk order, which costs the threads time.
constexpr std::uint64_t space_to_spare = 4ull << 30;

struct Job {
    std::uint64_t index = 0; // the file's place in walk order
    std::shared_ptr<Folder> folder;
    std::string name;
    std::uint32_t attributes = 0;
    std::string path;
    bool follow_link = false;
    bool listed = false; // a listing selected it, not the path itself
};

// Files that follow each other in walk order.
struct Chunk {
    std::vector<Job> jobs;
    std::chrono::steady_clock::time_point begun; // when the walk put its first file in
};

// A file done, waiting for its turn to go out.
struct Done {
    std::string path;
    FileReport report;
    std::string diff; // the diff's bytes, where it is not out already
    bool out = false; // its thread has written its line and diff, in its turn
};

// What a thread has done and not told the others yet: the identity turns of files that no other
// file can be another name of, the space turns of files that needed none, files done whose lines
// need not be out at once, and the time its files took. It tells them whenever it takes the
// workers' lock, so before it waits for anything.
struct Untold {
    std::vector<std::uint64_t> turns;
    std::vector<std::uint64_t> space_turns; // of files whose write-back took no turn at the space
    std::vector<std::pair<std::uint64_t, Done>> done;
    std::chrono::nanoseconds spent{};
    std::uint64_t timed = 0;
};

// A write-back in flight that may change its pool's free space: what it may still take of it (0
// where its space is reserved).
struct SpaceHeld {
    SpacePool pool;
    std::uint64_t counted = 0;
};

// Threads that wait under the workers' lock for a change, and how many do: a change wakes them
// only where one waits, so that the many changes of a run of small files cost no wake-ups.
struct Waiters {
    std::condition_variable changed;
    std::int32_t waiting = 0;
};

// With the lock held.
template <typename Ready>
void wait_until(Waiters& waiters, std::unique_lock<std::mutex>& held, Ready ready) {
    ++waiters.waiting;
    waiters.changed.wait(held, ready);
    --waiters.waiting;
}

void wake_all(Waiters& waiters) {
    if (waiters.waiting > 0)
        waiters.changed.notify_all();
}

void wake_one(Waiters& waiters) {
    if (waiters.waiting > 0)
        waiters.changed.notify_one();
}

} // namespace

struct Workers {
    RunState* state = nullptr;
    FilesMet* files = nullptr;
    std::mutex lock;
    Waiters jobs;  // threads without a chunk: a chunk to take, or the end
    Waiters room;  // the walk, and files short of descriptors: the queue has room, or a file ended
    Waiters turns; // a file's identity turn, content granted, or free space
    Waiters lines; // lines out, or the writing free for a file's diff
    std::condition_variable all_out; // every file handed on is out
    std::deque<Chunk> queue;
    std::size_t queued = 0; // files in the queue's chunks
    Chunk walk_chunk;       // the walk's own, being filled: no lock over it
    // The time the files so far took their threads, and how many files: the size of a chunk.
    std::chrono::nanoseconds spent{};
    std::uint64_t timed = 0;
    std::size_t chunk_files = 1;
    std::uint64_t handed_on = 0;        // files handed on so far: the next one's index
    std::uint64_t next_out = 0;         // every file before this one is out, or being written
    std::uint64_t written = 0;          // every file before this one is out
    bool writer_busy = false;           // a thread is writing lines, with the lock let go
    std::map<std::uint64_t, Done> done; // done and not yet out
    std::size_t bytes_done = 0;         // of their lines and diffs
    // Of those, the files that changed, or may have; a thread that ends one past `records_ahead`
    // waits until its line is out.
    std::int32_t records_waiting = 0;
    std::int32_t records_ahead = 0;
    // Identity turns: every file before `identity_turn` has been checked; those checked out of
    // turn wait in `checked_ahead`.
    std::uint64_t identity_turn = 0;
    std::set<std::uint64_t> checked_ahead;
    bool first_follows_link = false; // the first file is a link the path names: set before any
                                     // file is taken, read only then
    // Set once a file is remembered as one that may be met again: from then on every file's
    // identity is looked up under the lock.
    std::atomic<bool> any_met = false;
    std::atomic<bool> stopping_seen = false; // `stopping`, for a look without the lock
    // Content held, by file; the files waiting for it, to be granted in walk order.
    std::map<std::uint64_t, std::size_t> held;
    std::size_t held_bytes = 0;
    std::size_t largest_content = 0;
    std::set<std::uint64_t> waiting_for_content;
    // Free space, for the write-backs that may take it: every file before `space_turn` has had
    // its turn at it, or needed none; those done out of turn wait in `space_ahead`. The
    // write-backs in flight that may change the free space, by file; `space_ended` counts those
    // that have ended.
    std::uint64_t space_turn = 0;
    std::set<std::uint64_t> space_ahead;
    std::map<std::uint64_t, SpaceHeld> in_flight;
    std::uint64_t space_ended = 0;
    // What the write-backs that ended on each pool may have taken that its figures may not show
    // yet, until they are settled.
    std::map<SpacePool, std::uint64_t> unsettled;
    // Chunks being processed, one file of each at a time, and how many may be at once: fewer once
    // descriptors ran out.
    std::int32_t active = 0;
    std::int32_t most_active = 0;
    // Of those, the ones waiting for an earlier file (its turn, its line, the content it holds, or
    // a descriptor it may let go); how often a file has let its descriptors go, and how many files
    // wait for one: while one does, a file that ends is told at once.
    std::int32_t waiting = 0;
    std::atomic<std::uint64_t> let_go = 0;
    std::atomic<std::int32_t> short_of_descriptors = 0;
    // The walk waits for the threads: it holds no descriptor but its folders' meanwhile.
    bool walk_waiting = false;
    bool walk_done = false;
    // The run's other work, which the threads take turns at between chunks (the walk's listings,
    // where folders are listed on every thread): the steps made ready and not yet taken, the
    // steps under way, and whether one is to be made ready once the queue has room or once every
    // file handed on is out.
    SideStep side_step;
    std::int32_t side_ready = 0;
    std::int32_t side_running = 0;
    bool side_wants_room = false;
    bool side_wants_drain = false;
    bool stopping = false;
    std::exception_ptr failure;
    // The threads, started one by one as the files handed on find none free, up to `most_threads`.
    std::vector<std::thread> threads;
    std::size_t most_threads = 0;
    // Since the last thread started: the files done and the time they took their threads; and the
    // files per second that the threads before it managed. A thread starts only while the last one
    // made the files go faster: past the processors, or a server all the threads wait for, a
    // thread costs memory and does nothing.
    std::chrono::nanoseconds step_spent{};
    std::uint64_t step_timed = 0;
    double step_rate = 0;
};

namespace {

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

// With the lock held: waits on `on` until `ready`, counted among the files that wait for an
// earlier one while it does.
template <typename Ready>
void wait_for_earlier(Workers& workers, Waiters& on, std::unique_lock<std::mutex>& held,
                      Ready ready) {
    if (ready())
        return;
    ++workers.waiting;
    wake_all(workers.room); // a file out of descriptors may wait in vain now
    wait_until(on, held, ready);
    --workers.waiting;
}

// With the lock held: every waiting thread looks again, as the run is stopping.
void stop_all(Workers& workers) {
    workers.stopping = true;
    workers.stopping_seen = true;
    for (Waiters* waiters : {&workers.jobs, &workers.room, &workers.turns, &workers.lines})
        waiters->changed.notify_all();
    workers.all_out.notify_all();
}

// With the lock held: `index` has had its turn among those that `turn` (every file before it has
// had its turn) and `ahead` (those that had it out of turn) keep.
void end_turn(Workers& workers, std::uint64_t& turn, std::set<std::uint64_t>& ahead,
              std::uint64_t index) {
    if (index != turn) {
        ahead.insert(index);
        return;
    }
    ++turn;
    while (!ahead.empty() && *ahead.begin() == turn) {
        ahead.erase(ahead.begin());
        ++turn;
    }
    wake_all(workers.turns);
}

void end_identity_turn(Workers& workers, std::uint64_t index) {
    end_turn(workers, workers.identity_turn, workers.checked_ahead, index);
}

void end_space_turn(Workers& workers, std::uint64_t index) {
    end_turn(workers, workers.space_turn, workers.space_ahead, index);
}

// With the lock held: one more step of the run's other work is ready for a thread to take.
void make_side_ready(Workers& workers) {
    workers.side_wants_room = false;
    ++workers.side_ready;
    wake_one(workers.jobs);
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
        // The run-ahead has room, and the first in turn has changed.
        if (!workers.queue.empty())
            wake_one(workers.jobs);
        wake_all(workers.room);
        wake_all(workers.turns);
        held.unlock();
        bool record = false;
        std::int32_t records = 0;
        for (const Done& file : batch) {
            if (file.report.stopped)
                continue;
            records += line_is_record(file.report) ? 1 : 0;
            count_file(*workers.state, file.path, file.report);
            if (!file.out)
                write_result(*workers.state, file.path, file.report, file.diff);
            record = record || line_is_record(file.report);
        }
        // The line of a file that changed, or may have, is out as soon as its file and every
        // earlier one are: it is the record of what was done if the process is killed.
        if (record)
            stdout_flush();
        batch.clear();
        held.lock();
        workers.written = out_to;
        workers.records_waiting -= records;
        wake_all(workers.lines);
        if (workers.written == workers.handed_on) {
            workers.all_out.notify_all();
            if (workers.side_wants_drain) {
                workers.side_wants_drain = false;
                make_side_ready(workers);
            }
        }
    }
    workers.writer_busy = false;
    wake_all(workers.lines); // the writing is free for a file's own diff
}

// With the lock held: the file is done. `writing`: its thread is the writer, as for a diff that
// went out as it was made.
void finish_file(Workers& workers, std::unique_lock<std::mutex>& held, std::uint64_t index,
                 Done file, bool writing = false) {
    workers.bytes_done += file.path.size() + file.diff.size();
    workers.done.emplace(index, std::move(file));
    write_out(workers, held, writing);
}

// With the lock held: tells what the thread has done, and writes out the lines whose turn came.
void tell(Workers& workers, Untold& untold, std::unique_lock<std::mutex>& held) {
    for (const std::uint64_t index : untold.turns)
        end_identity_turn(workers, index);
    untold.turns.clear();
    for (const std::uint64_t index : untold.space_turns)
        end_space_turn(workers, index);
    untold.space_turns.clear();
    workers.spent += untold.spent;
    workers.timed += untold.timed;
    workers.step_spent += untold.spent;
    workers.step_timed += untold.timed;
    untold.spent = {};
    untold.timed = 0;
    if (untold.done.empty())
        return;
    for (auto& [index, file] : untold.done) {
        workers.bytes_done += file.path.size() + file.diff.size();
        workers.done.emplace(index, std::move(file));
    }
    untold.done.clear();
    write_out(workers, held);
}

// The identity turn of one file: a file that may be met again waits until every earlier file has
// had its turn, so that of two names of one file the first in walk order is the one rewritten;
// any other file can only be one that a link the path names led to, the first file. A file that
// can't be met again, while no file is remembered, needs no lock: no other file can be it.
// A file that may be met again and is not keeps its turn until its open settles (`turn_open`).
bool met_in_turn(Workers& workers, Untold& untold, std::uint64_t index,
                 const FileIdentity& identity, std::uint32_t link_count, bool follow_link,
                 bool& stopped, bool& turn_open) {
    FilesMet& files = *workers.files;
    const bool again = remembered(files, identity, link_count, follow_link);
    if (!again && !workers.first_follows_link && !workers.any_met) {
        untold.turns.push_back(index);
        return false;
    }
    std::unique_lock<std::mutex> held(workers.lock);
    tell(workers, untold, held);
    const std::uint64_t wait_for =
        again ? index : (workers.first_follows_link && index > 0 ? 1 : 0);
    wait_for_earlier(workers, workers.turns, held,
                     [&] { return workers.stopping || workers.identity_turn >= wait_for; });
    stopped = workers.stopping;
    const bool met = !stopped && met_before(files, identity, link_count, follow_link);
    workers.any_met = !files.met.empty();
    turn_open = again && !met && !stopped;
    if (!turn_open)
        end_identity_turn(workers, index);
    // A file met again, or one a stop leaves alone, is not opened.
    return met || stopped;
}

// The open of a file that kept its turn has settled: one that could not be opened was not met, as
// one thread, which asks once a file is open, would have it; the next names may be asked now.
void settle_turn(Workers& workers, std::uint64_t index, const FileIdentity& identity, bool met) {
    const std::lock_guard<std::mutex> held(workers.lock);
    FilesMet& files = *workers.files;
    if (!met && identity.known)
        files.met.erase(identity);
    workers.any_met = !files.met.empty();
    end_identity_turn(workers, index);
}

// Content for a file: granted in walk order, within the budget, and always to the first in turn.
bool grant_content(Workers& workers, Untold& untold, std::uint64_t index, std::size_t bytes) {
    std::unique_lock<std::mutex> held(workers.lock);
    tell(workers, untold, held);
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
    wake_all(workers.turns); // the next one waiting may be granted now
    if (workers.stopping)
        return false;
    workers.held[index] += bytes;
    workers.held_bytes += bytes;
    return true;
}

// With the lock held.
void release_content(Workers& workers, std::uint64_t index) {
    const auto granted = workers.held.find(index);
    if (granted == workers.held.end())
        return;
    workers.held_bytes -= granted->second;
    workers.held.erase(granted);
    wake_all(workers.turns);
}

// The free space of a write-back over [from, to) of the file, shared with the other threads' by
// pool and granted in walk order, so that a run ends as on one thread whatever the free space: a
// write-back that may take space waits for its turn, until every earlier file has had its own or
// needed none; it starts when the pool's free space, less what the write-backs in flight there may
// still take, and less what ended ones may have taken that its figures don't show yet, holds its
// need. One that doesn't fit waits for an earlier one in flight on the pool to end and tries
// again; where none is, the pool's figures are settled, and what they then say decides, as on one
// thread. One that may give space back (the file gets shorter) is in flight from now on, for later
// ones to wait for. Where the pool has room to spare, a write-back starts without its turn.
// `holds`: the file is in flight; `turn_ended`: it has had its turn.
bool reserve_in_turn(Workers& workers, Untold& untold, std::uint64_t index, File& file,
                     std::uint64_t from, std::uint64_t to, bool& stopped, bool& holds,
                     bool& turn_ended) {
    SpaceNeed need;
    if (!file_space_need(file, from, to, need))
        return false;
    std::uint64_t counted = 0;
    if (need.bytes == 0) {
        if (need.gives_back) {
            const std::lock_guard<std::mutex> held(workers.lock);
            workers.in_flight.emplace(index, SpaceHeld{need.pool, 0});
            holds = true;
        }
        return file_reserve(file, from, to, 0, counted) == reserve_done;
    }
    std::unique_lock<std::mutex> held(workers.lock);
    tell(workers, untold, held);
    std::uint64_t claimed = workers.unsettled[need.pool];
    for (const auto& [other, space] : workers.in_flight)
        claimed += space.pool == need.pool ? space.counted : 0;
    const bool plenty = need.free >= claimed && need.free - claimed >= need.bytes &&
                        need.free - claimed - need.bytes >= space_to_spare;
    if (!plenty)
        wait_for_earlier(workers, workers.turns, held,
                         [&] { return workers.stopping || workers.space_turn >= index; });
    turn_ended = true;
    for (;;) {
        if (workers.stopping) {
            stopped = true;
            end_space_turn(workers, index);
            return false;
        }
        std::uint64_t others = 0;
        bool earlier = false;
        for (const auto& [other, space] : workers.in_flight) {
            if (space.pool != need.pool)
                continue;
            others += space.counted;
            earlier = earlier || other < index;
        }
        const std::uint64_t behind = workers.unsettled[need.pool];
        const std::uint64_t ended_before = workers.space_ended;
        held.unlock();
        ReserveResult result = file_reserve(file, from, to, others + behind, counted);
        const bool settle = result == reserve_short && !earlier && behind > 0;
        if (settle && file_settle_space(file))
            result = file_reserve(file, from, to, others, counted);
        held.lock();
        if (settle)
            workers.unsettled[need.pool] -= behind; // what ended meanwhile may still lag
        if (result == reserve_done) {
            workers.in_flight.emplace(index, SpaceHeld{need.pool, counted});
            holds = true;
        }
        if (result != reserve_short || !earlier) {
            end_space_turn(workers, index);
            return result == reserve_done;
        }
        wait_for_earlier(workers, workers.turns, held,
                         [&] { return workers.stopping || workers.space_ended != ended_before; });
    }
}

// The write-back of the file has ended: its pool's free space is as it leaves it.
void release_space(Workers& workers, std::uint64_t index) {
    const std::lock_guard<std::mutex> held(workers.lock);
    const auto space = workers.in_flight.find(index);
    workers.unsettled[space->second.pool] += space->second.counted;
    workers.in_flight.erase(space);
    ++workers.space_ended;
    wake_all(workers.turns);
}

// Makes the diff of a file: its bytes are kept while they are few, else the file waits for its
// turn to go out and, as the writer, writes its line and diff itself; `writer` tells it became the
// writer.
void make_diff(Workers& workers, Untold& untold, std::uint64_t index, Done& file, bool& writer) {
    const PieceSink out = [&](std::string_view bytes) {
        if (!file.out && file.diff.size() + bytes.size() <= diff_ahead) {
            file.diff.append(bytes);
            return true;
        }
        if (!file.out) {
            std::unique_lock<std::mutex> held(workers.lock);
            tell(workers, untold, held);
            ++workers.let_go; // the file is closed
            wait_for_earlier(workers, workers.lines, held, [&] {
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
            write_result_head(*workers.state, file.path, file.report);
            write_diff_bytes(*workers.state, file.diff);
            file.diff.clear();
            file.out = true;
        }
        write_diff_bytes(*workers.state, bytes);
        return true;
    };
    write_file_diff(*workers.state, file.path, file.report, out);
    if (file.out)
        write_result_tail(*workers.state, file.path, file.report);
}

// Files handed on and not yet taken that the threads may have waiting for them.
std::size_t queued_limit(const Workers& workers) {
    return queued_per_thread * std::max<std::size_t>(1, workers.threads.size());
}

// With the lock held: true when the next chunk may be taken: the one with the first file in turn
// always, another while the threads are not too far ahead and no more chunks than may be are
// under way.
bool chunk_takeable(const Workers& workers) {
    if (workers.queue.empty())
        return false;
    if (workers.queue.front().jobs.front().index == workers.next_out)
        return true;
    return workers.done.size() < files_ahead && workers.bytes_done < bytes_ahead &&
           workers.active < workers.most_active;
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

// What rewriting one file came to for its thread.
struct JobEnd {
    Done file;
    bool turn_taken = false; // it has had its identity turn
    bool turn_open = false;  // ... and keeps it until its open settles
    FileIdentity identity;   // the identity it had its turn with
    bool writer = false;     // its thread became the writer
    bool granted = false;    // content was asked for it
    bool space_held = false; // its write-back is in flight
    bool space_turn_ended = false;
};

void run_job(Workers& workers, Untold& untold, FileBuffers& buffers, const Job& job, JobEnd& end) {
    Done& file = end.file;
    file.path = job.path;
    bool stopped = false;
    buffers.may_keep = [&](std::size_t bytes) {
        end.granted = true;
        return grant_content(workers, untold, job.index, bytes);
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
        file.report = rewrite_one(*workers.state, *workers.files, *job.folder, job.name,
                                  job.attributes, job.path, job.follow_link, job.listed, buffers,
                                  true, met, settled, reserve);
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

// With the lock held: a failure of the run's own, not a file's (its memory, say), stops the
// threads, and is thrown again once they have ended.
void stop_for_failure(Workers& workers, std::exception_ptr failure) {
    if (!workers.failure)
        workers.failure = std::move(failure);
    stop_all(workers);
}

// Ends one file. A file that changed, or may have, or whose thread writes, or that was granted
// content, or that failed the run, is told at once, as is any file while another waits for a
// descriptor; any other waits to be told with the next.
void end_job(Workers& workers, Untold& untold, Job& job, JobEnd end, std::exception_ptr failure,
             FileBuffers& buffers) {
    // The memory goes back before its grant does, so that no other file counts on it meanwhile.
    give_back_room(buffers.content, content_kept);
    job.folder.reset(); // the last file of a folder closes it
    ++workers.let_go;   // its file, and maybe its folder, are closed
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
    finish_file(workers, held, job.index, std::move(end.file), end.writer);
    if (record)
        wait_for_earlier(workers, workers.lines, held, [&] {
            return workers.stopping || workers.written > job.index ||
                   workers.records_waiting <= workers.records_ahead;
        });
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
        for (Job& job : chunk.jobs) {
            JobEnd end;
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
    }
}

} // namespace

void workers_take(Workers& workers, const std::shared_ptr<Folder>& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link,
                  bool listed) {
    Chunk& chunk = workers.walk_chunk;
    const auto now = std::chrono::steady_clock::now();
    if (chunk.jobs.empty())
        chunk.begun = now;
    chunk.jobs.push_back(Job{0, folder, name, attributes, path, follow_link, listed});
    if (chunk.jobs.size() >= workers.chunk_files || now - chunk.begun >= chunk_age) {
        std::unique_lock<std::mutex> held(workers.lock);
        hand_on_chunk(workers, held);
    }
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
