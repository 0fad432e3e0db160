#pragma once
// The status line of a run on a terminal: files done, files rewritten, bytes read and the folder
// being walked, drawn by a thread of its own at most ten times a second once the run has taken a
// second. The counts are atomics: a file costs its thread no lock.
#include "cli/run_state.h"

#include <cstdint>
#include <string_view>

// Starts the line's thread where standard error is a terminal that can show it and the settings
// ask for it: not with --no-progress, -q or --json. Without a thread for it, the run has none.
void progress_start(const Settings& settings);

// Ends the thread and erases the line; the run's last lines follow. Called before the process
// ends, whatever the cause; does nothing when no line was started.
void progress_stop();

// A file's line is out: `rewritten` when it was, or in a preview would be.
void progress_file_done(bool rewritten);

// A file of this many bytes is being read.
void progress_bytes_read(std::uint64_t bytes);

// The walk lists this folder now.
void progress_folder(std::string_view folder);
