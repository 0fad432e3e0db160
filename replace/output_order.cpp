// The output order: the lines and diffs of the files done go out in walk order, each as soon as
// its file and every earlier one are done.
#include "replace/workers_shared.h"

#include "output/channels.h"
#include "replace/matching.h"
#include "replace/rewrite.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// How much of a file's diff is kept while the file waits for its turn: a diff past `diff_ahead`
// bytes waits for its turn, then goes out as it is made.
constexpr std::size_t diff_ahead = 1 << 20;

} // namespace

// With the lock held: writes out the lines of the files done whose turn has come, in walk order,
// and counts them. Files that a signal stopped have no line; nor do those not done at a stop. One
// thread writes at a time, and with the lock let go, so that an output that takes its bytes slowly
// holds up no other thread's work: a thread that finds another writing leaves its files to that
// one, which looks again before it stops. `writing` tells that the caller is the writer already.
void write_out(Workers& workers, std::unique_lock<std::mutex>& held, bool writing) {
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
        if (!workers.record_waits.empty() && (workers.written > *workers.record_waits.begin() ||
                                              workers.records_waiting <= workers.records_ahead))
            wake_all(workers.records);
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
                 Done file, bool writing) {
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
