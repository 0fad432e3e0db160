#pragma once
// The folder walk on the run's threads: a folder's listing is a step any thread may take, while
// the files go to the rewrite in walk order, exactly as one thread walks (a folder's own files in
// listing order, then its subfolders' blocks in listing order, depth first), and the counts and
// notes are taken in that order too. Folders are listed ahead of that order as far as the
// descriptors allow; with --gitignore, whose rules follow the walk down and up, only the folder
// the walk has come to is listed.
#include "cli/run_state.h"

#include <cstdint>
#include <memory>
#include <string>

struct Folder;
struct Workers;
struct ParallelWalk;

// A walk of the open folder `top`, whose folder text is `folder`, for `threads` threads: the same
// walk as `walk_folder`'s. It starts with `parallel_walk_start`.
ParallelWalk* parallel_walk_make(RunState& state, std::int32_t threads,
                                 const std::shared_ptr<Folder>& top, const std::string& folder,
                                 const std::string& pattern, bool recurse);

// Hands the files on to `workers`, whose threads take the walk's steps, and makes its first one
// ready.
void parallel_walk_start(ParallelWalk& walk, Workers& workers);

// One step, on any thread: lists a folder that waits to be listed, then hands on what the walk
// has come to. Never waits for the files' progress.
void parallel_walk_step(ParallelWalk& walk);

// Waits until every folder is walked and every file handed on; false when a signal asked the
// process to end first, or the workers stopped for a failure of the run's own.
bool parallel_walk_wait(ParallelWalk& walk, Workers& workers);

// No step hands on anything any more: for a run that ends by a signal.
void parallel_walk_stop(ParallelWalk& walk);

void parallel_walk_end(ParallelWalk* walk);

struct ParallelWalkEnder {
    void operator()(ParallelWalk* walk) const { parallel_walk_end(walk); }
};
using ParallelWalkOwner = std::unique_ptr<ParallelWalk, ParallelWalkEnder>;
