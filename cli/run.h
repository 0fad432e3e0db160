#pragma once
#include "cli/run_state.h"

#include <cstdint>

// One run from the command line kept by set_command_line: the help screen, or the walk and the
// summary line. Returns the number of files rewritten, 0 after the help screen; -1 when the run
// is refused before anything is touched, or did not do all it was asked (a file or folder
// failed): standard error says why.
std::int32_t run_program(RunState& state);
