#pragma once
// What the parts of the workers share: the state under the workers' lock, the files handed on,
// and what each part asks of the others. The parts: the pool (replace/workers.cpp), the output
// order (output_order.cpp), the identity turns (identity_turns.cpp), the memory budget
// (memory_budget.cpp), the space turns (space_turns.cpp) and the running of one file
// (file_jobs.cpp); each states its rules beside its code.
#include "platform/files.h"
#include "replace/rewrite.h"
#include "replace/workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct FileBuffers;
struct Folder;

struct Job {
    std::uint64_t index = 0; // the file's place in walk order
    std::shared_ptr<const FolderFiles> files;
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t attributes = 0;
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

inline void wake_all(Waiters& waiters) {
    if (waiters.waiting > 0)
        waiters.changed.notify_all();
}

inline void wake_one(Waiters& waiters) {
    if (waiters.waiting > 0)
        waiters.changed.notify_one();
}

struct Workers {
    RunState* state = nullptr;
    FilesMet* files = nullptr;
    std::mutex lock;
    Waiters jobs;  // threads without a chunk: a chunk to take, or the end
    Waiters room;  // the walk, and files short of descriptors: the queue has room, or a file ended
    Waiters turns; // content granted, or free space
    // A file's identity turn: woken only once the earliest turn waited for has come, so that the
    // many turns of a run of files wake no thread in vain.
    Waiters identity;
    std::multiset<std::uint64_t> identity_waits;
    Waiters lines; // lines out, or the writing free for a file's diff
    // Files that changed, waiting for their lines or for fewer such files ahead of the lines:
    // woken only where one of them may go on.
    Waiters records;
    std::multiset<std::uint64_t> record_waits;
    std::condition_variable all_out; // every file handed on is out
    std::deque<Chunk> queue;
    // Files in the queue's chunks, and the threads started: changed under the lock, looked at
    // without it by the side steps.
    std::atomic<std::size_t> queued = 0;
    std::atomic<std::size_t> thread_count = 0;
    Chunk walk_chunk; // the walk's own, being filled: no lock over it
    // The time the files so far took their threads, and how many files: the size of a chunk.
    std::chrono::nanoseconds spent{};
    std::uint64_t timed = 0;
    std::size_t chunk_files = 1;
    std::uint64_t records_done = 0;     // of those files, the ones that changed, or may have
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
    std::atomic<bool> stopping_seen = false; // `stopping`, for a look without the lock
    // Content granted without the lock, while no file waited for content and the budget had room,
    // and how many files wait for content now.
    std::atomic<std::size_t> quick_held = 0;
    std::atomic<std::int32_t> content_waiting = 0;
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

// What rewriting one file came to for its thread.
struct JobEnd {
    Done file;
    bool turn_taken = false;       // it has had its identity turn
    bool turn_open = false;        // ... and keeps it until its open settles
    FileIdentity identity;         // the identity it had its turn with
    bool writer = false;           // its thread became the writer
    bool granted = false;          // content was asked for it, and granted under the lock
    std::size_t quick_granted = 0; // content granted without the lock
    bool space_held = false;       // its write-back is in flight
    bool space_turn_ended = false;
    FileStart start;      // its first steps, where they were asked ahead
    bool stopped = false; // a stop came in its identity turn, asked ahead
};

// The pool (replace/workers.cpp), with the lock held.
void make_side_ready(Workers& workers);
void stop_for_failure(Workers& workers, std::exception_ptr failure);

// The output order (replace/output_order.cpp). With the lock held, but for `make_diff`.
void write_out(Workers& workers, std::unique_lock<std::mutex>& held, bool writing = false);
void finish_file(Workers& workers, std::unique_lock<std::mutex>& held, std::uint64_t index,
                 Done file, bool writing = false);
void tell(Workers& workers, Untold& untold, std::unique_lock<std::mutex>& held);
void make_diff(Workers& workers, Untold& untold, std::uint64_t index, Done& file, bool& writer);

// The identity turns (replace/identity_turns.cpp); `end_turn` keeps the space turns too. `end_turn`
// and `end_identity_turn` with the lock held.
void end_turn(std::uint64_t& turn, std::set<std::uint64_t>& ahead, std::uint64_t index);
void end_identity_turn(Workers& workers, std::uint64_t index);
bool met_in_turn(Workers& workers, Untold& untold, std::uint64_t index,
                 const FileIdentity& identity, std::uint32_t link_count, bool follow_link,
                 bool& stopped, bool& turn_open);
void settle_turn(Workers& workers, std::uint64_t index, const FileIdentity& identity, bool met);

// The memory budget (replace/memory_budget.cpp). `release_content` with the lock held.
bool grant_content(Workers& workers, Untold& untold, std::uint64_t index, std::size_t bytes,
                   std::size_t& quick_granted, bool& granted);
void release_content(Workers& workers, std::uint64_t index);
void release_quick_content(Workers& workers, std::size_t bytes);

// The space turns (replace/space_turns.cpp). `end_space_turn` with the lock held.
void end_space_turn(Workers& workers, std::uint64_t index);
bool reserve_in_turn(Workers& workers, Untold& untold, std::uint64_t index, File& file,
                     std::uint64_t from, std::uint64_t to, bool& stopped, bool& holds,
                     bool& turn_ended);
void release_space(Workers& workers, std::uint64_t index);

// The running of one file (replace/file_jobs.cpp), without the lock.
void run_job(Workers& workers, Untold& untold, FileBuffers& buffers, const Job& job, JobEnd& end);
void ask_ahead(Workers& workers, Untold& untold, const std::vector<Job>& jobs,
               std::vector<JobEnd>& ends);
void end_job(Workers& workers, Untold& untold, Job& job, JobEnd end, std::exception_ptr failure,
             FileBuffers& buffers);
