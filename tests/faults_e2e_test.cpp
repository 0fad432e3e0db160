// The rewrite under failing system calls, made to fail by a preloaded shim: every case ends with
// its exact result line and count, and the file either as it was or, where the failure could not
// be undone, as the result line says.
#include "harness.h"

#include <algorithm>

namespace {

class Faults : public TreeTest {};

TEST_F(Faults, EveryFailureLeavesTheFileAsTheResultLineSays) {
    LINUX_ONLY(); // the shim is preloaded into a Linux program
    using namespace std::string_literals;
    const std::string before = "old old old old";
    const std::string shrunk = "n n n n";
    const std::string grown = "a longer one a longer one a longer one a longer one";
    // Growth past the file's last block, which only a reservation can make room for.
    const std::string past_its_block(1500, 'x');
    const struct {
        const char* name;
        std::string fault; // NAME=letters for the shim; two settings apart by "\0"
        std::string replacement;
        std::string message;
        std::string after;
        std::string why; // the first line of a verbose run on standard error
    } cases[] = {
        {"short write", "PELLOMARCH_FAULT_PWRITE=hf", "a longer one",
         " Replacement failed, file left unchanged.", before,
         "pellomarch: failed 'f.txt': input/output error"},
        {"failed write", "PELLOMARCH_FAULT_PWRITE=f", "a longer one",
         " Replacement failed, file left unchanged.", before,
         "pellomarch: failed 'f.txt': input/output error"},
        {"failed reservation", "PELLOMARCH_FAULT_FALLOCATE=f", past_its_block,
         " Replacement failed, file left unchanged.", before,
         "pellomarch: failed 'f.txt': no space left on device"},
        // Nothing is written after a failed reservation, so no failing write can touch the file.
        {"failed reservation writes nothing",
         "PELLOMARCH_FAULT_FALLOCATE=f\0PELLOMARCH_FAULT_PWRITE=f*"s, past_its_block,
         " Replacement failed, file left unchanged.", before,
         "pellomarch: failed 'f.txt': no space left on device"},
        {"read failing half-way", "PELLOMARCH_FAULT_READ=hf", "a longer one",
         " File skipped, may not be a text file.", before,
         "pellomarch: skipped 'f.txt': could not be read: input/output error"},
        {"failed close", "PELLOMARCH_FAULT_CLOSE=f", "a longer one", " ASCII replacement done.",
         grown, "pellomarch: 4 occurrences replaced; 30 bytes read, 51 bytes written"},
        // A close that reports a failed write makes the file be read again: what it holds
        // decides the line (above, the new content; here, neither the new nor the old).
        {"a write lost at the close", "PELLOMARCH_FAULT_CLOSE=l", "a longer one",
         " Replacement failed, file left unchanged.", before,
         "pellomarch: failed 'f.txt': input/output error"},
        {"failed final length", "PELLOMARCH_FAULT_FTRUNCATE=f", "n",
         " Replacement failed, file left unchanged.", before,
         "pellomarch: failed 'f.txt': input/output error"},
        // The room made for growth can't be taken back: the file is longer than it was.
        {"failed write and failed restore of the length",
         "PELLOMARCH_FAULT_PWRITE=f\0PELLOMARCH_FAULT_FTRUNCATE=f"s, past_its_block,
         " Replacement failed, file may be damaged.",
         before + std::string(4 * past_its_block.size() + 3 - before.size(), '\0'),
         "pellomarch: failed 'f.txt', may be damaged: input/output error"},
        // Another process cuts the file while it is written: all of the old bytes go back.
        {"cut by another writer", "PELLOMARCH_FAULT_APPEND=f.txt|\0PELLOMARCH_FAULT_CUT=3"s, "n",
         " Replacement failed, file left unchanged.", before,
         "pellomarch: failed 'f.txt': another program changed or opened it during the rewrite"},
        // Half of the new bytes went out and nothing could be written after them.
        {"failed restore", "PELLOMARCH_FAULT_PWRITE=hf*", "n",
         " Replacement failed, file may be damaged.", "n n old old old",
         "pellomarch: failed 'f.txt', may be damaged: input/output error"},
        {"short writes that complete", "PELLOMARCH_FAULT_PWRITE=hhh", "n",
         " ASCII replacement done.", shrunk,
         "pellomarch: 4 occurrences replaced; 30 bytes read, 7 bytes written"},
    };
    for (const auto& c : cases) {
        write("f.txt", before);
        RunOptions options = with_fault_shim({});
        for (std::size_t start = 0; start <= c.fault.size();) {
            const std::size_t end = std::min(c.fault.find('\0', start), c.fault.size());
            options.environment.push_back(c.fault.substr(start, end - start));
            start = end + 1;
        }
        const RunResult r = run({"f.txt", "old", c.replacement}, options);
        const bool done = c.message.ends_with("replacement done.");
        EXPECT_EQ(r.out, "f.txt" + c.message + "\n 0 folder, 1 files, " + (done ? "1" : "0") +
                             " replaced\n")
            << c.name;
        // Every case but the done ones fails the run.
        EXPECT_EQ(r.status, done ? 1 : 255) << c.name;
        const bool failed = c.message.starts_with(" Replacement failed");
        EXPECT_EQ(r.err, failed ? "pellomarch: 1 file could not be rewritten\n"
                         : done
                             ? ""
                             : "pellomarch: 1 file skipped: 1 could not be read; -v names each\n")
            << c.name;
        EXPECT_EQ(read("f.txt"), c.after) << c.name;
        // Verbose, the run says why, right behind the file's line.
        write("f.txt", before);
        const RunResult verbose = run({"f.txt", "old", c.replacement, "-v"}, options);
        const std::string first = verbose.err.substr(0, verbose.err.find('\n'));
        EXPECT_EQ(first, c.why) << c.name;
    }
}

} // namespace
