#pragma once
// Rewriting the files that a walk hands on with several threads, the output as one thread's:
// every file's line, diff and count go out in the order the walk handed the files on, each as
// soon as its file and every earlier one are done.
#include "cli/run_state.h"

#include <cstdint>
#include <memory>
#include <string>

struct FilesMet;
struct Folder;
struct Workers;

// The threads a run uses when the command line doesn't say: the processors it may use, at most
// 16; 1 for a path that names one file.
std::int32_t default_workers(bool one_file);

// Starts `count` threads (2 or more) that rewrite files for the run; `state`'s settings are read
// only from then on, and its counts of files done, and `files`, are kept by the workers until
// they finish.
Workers* workers_start(RunState& state, FilesMet& files, std::int32_t count);

// Hands on the entry `name` of `folder`, listed with `attributes`, whose full path is `path` (a
// link is opened only with `follow_link`; `listed` as for `rewrite_one`), to be rewritten in its
// turn. Waits while the threads are far enough ahead; returns at once once the run is stopping.
void workers_take(Workers& workers, const std::shared_ptr<Folder>& folder, const std::string& name,
                  std::uint32_t attributes, const std::string& path, bool follow_link, bool listed);

// Waits until every file handed on is done and its line is out, so that no folder is held open for
// them any more (or until the threads stop for a failure of the run's own); false when a signal
// asked the process to end meanwhile.
bool workers_drain(Workers& workers);

// Waits until every file handed on is done and its line is out, and ends the threads. A failure
// of the run's own in a thread (its memory, say) is thrown again here.
void workers_finish(Workers& workers);

// A signal asked the process to end: no file starts any more, every file being written is
// finished, the lines of the files done go out in walk order (past the gaps of files not done),
// and the threads end.
void workers_stop(Workers& workers);

void workers_end(Workers* workers);

struct WorkersEnder {
    void operator()(Workers* workers) const { workers_end(workers); }
};
using WorkersOwner = std::unique_ptr<Workers, WorkersEnder>;
