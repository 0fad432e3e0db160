#pragma once
// Rewriting the files that a walk hands on with several threads, the output as one thread's:
// every file's line, diff and count go out in the order the walk handed the files on, each as
// soon as its file and every earlier one are done.
#include "cli/run_state.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct FilesMet;
struct Folder;
struct Workers;

// The threads a run uses when the command line doesn't say: the processors it may use, at most
// 16; 1 for a path that names one file.
std::int32_t default_workers(bool one_file);

// A step of the run's other work that the threads take turns at between their files (the walk's
// listings). It must not wait for the files' progress: where it can't go on, it asks to be made
// ready again (`workers_room_or_ask`, `workers_out_or_ask`) and returns.
using SideStep = std::function<void()>;

// Starts `count` threads (2 or more) that rewrite files for the run, and with `side_step` take
// its steps too; `state`'s settings are read only from then on, and its counts of files done, and
// `files`, are kept by the workers until they finish. With a side step, the files are handed on by
// those steps, which never wait for room.
Workers* workers_start(RunState& state, FilesMet& files, std::int32_t count,
                       SideStep side_step = {});

// `steps` more side steps are ready for the threads to take (more threads start for them, as for
// files).
void workers_side_ready(Workers& workers, std::int32_t steps);

// True when the threads have room for more files; else false, and a side step is made ready once
// they have.
bool workers_room_or_ask(Workers& workers);

// Hands on the files taken so far, and true when every file handed on is done and its line is out;
// else false, and a side step is made ready once they are.
bool workers_out_or_ask(Workers& workers);

// True when fewer files wait for the threads than a chunk for each: the files taken so far had
// better be handed on now.
bool workers_want_files(Workers& workers);

// Hands on the files taken so far, without waiting.
void workers_hand_on(Workers& workers);

// True once the threads stop: for a signal, or a failure of the run's own.
bool workers_stopping(Workers& workers);

// No file is handed on any more: the threads end once the files handed on are done.
void workers_walk_done(Workers& workers);

// Files of one folder as the threads take them: the folder they are opened in, its folder text,
// and their names one after another. Shared by their jobs, and read only once handed on, so that
// a file handed on costs the walk no memory of its own.
struct FolderFiles {
    std::shared_ptr<Folder> folder;
    std::string text;
    std::string names;
    std::string path; // where not empty, the full path of its one file (a list's name as given)
};

// Hands on the entry of `files` whose name is `name_size` bytes of its names at `name_at`,
// listed with `attributes` (its full path is the folder text and the name; a link is opened only
// with `follow_link`; `listed` as for `rewrite_one`), to be rewritten in its turn. Waits while the
// threads are far enough ahead, unless their steps hand the files on; returns at once once the run
// is stopping.
void workers_take(Workers& workers, const std::shared_ptr<const FolderFiles>& files,
                  std::uint32_t name_at, std::uint32_t name_size, std::uint32_t attributes,
                  bool follow_link, bool listed);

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
