/*
 * Carries the process from start-up to its exit status. The command line is stored first,
 * run_program then works from it, and its result is turned into the status, with 255 for a
 * failure.
 */
#include "cli/arguments.h"
#include "cli/run.h"
#include "output/channels.h"
#include "output/progress.h"
#include "platform/channels.h"
#include "platform/command_line.h"
#include "platform/process.h"

#include <exception>
#include <new>
#include <vector>

int main(int argc, char** argv) {
    try {
        process_start();
        channels_start();
        std::u16string line;
        std::vector<std::int32_t> empty_positions;
        std::string refusal;
        if (!process_command_line(argc, argv, line, empty_positions, refusal)) {
            error_write_line(refusal);
            return 255;
        }
        set_command_line(line, empty_positions);
        RunState state;
        const std::int32_t replaced = run_program(state);
        progress_stop();
        // Lost output outranks the result: even a run that replaced 3 files ends with 255 here.
        if (report_lost_output())
            return 255;
        return replaced < 0 ? 255 : process_exit_status(replaced);
    } catch (const std::bad_alloc&) {
        // An exception can skip finish_run, which otherwise stops the progress display before
        // anything more is written.
        progress_stop();
        // Every line so far is out; what is missing is said, not left to be guessed.
        error_write_line("out of memory; the run stopped before its end");
        return 255;
    } catch (const std::exception&) {
        progress_stop();
        stdout_flush();
        return 255; // the program's own bookkeeping failed
    }
}
