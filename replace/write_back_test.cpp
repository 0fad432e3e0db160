#include "replace/write_back.h"

#include "tests/fake_files.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Putting a file back after its writes failed part of the way: the old bytes over what the
// writes changed, the old length, and what another process appended meanwhile kept right behind
// the old content; what it says is checked against the file.
TEST(PutBack, LeavesTheOldContentAndWhatOthersAppended) {
    const std::string old = "hello world"; // all of it the old tail: base 0
    struct Case {
        const char* name;
        std::string now;        // the file when it is put back
        std::uint64_t reached;  // the end of what the writes changed
        std::uint64_t expected; // the length it was to have while it was written
        int writes_before_failure;
        bool flush_fails;
        std::string after;
        FileOutcome outcome;
    };
    const std::string room(4, '\0');
    const Case cases[] = {
        {"a write that failed half-way", "HELLO world", 5, 11, -1, false, old,
         outcome_unchanged_after_failure},
        {"grown to its new length, then appended to", "HELLO!world" + room + "++", 6, 15, -1, false,
         old + "++", outcome_unchanged_after_failure},
        {"appended to before it was grown", "hello world++", 0, 15, -1, false, old + "++",
         outcome_unchanged_after_failure},
        {"cut short by another process", "HELL", 4, 11, -1, false, old,
         outcome_unchanged_after_failure},
        {"the putting back fails too", "HELLO world", 5, 11, 0, false, "HELLO world",
         outcome_may_be_damaged},
        {"a flush that fails, the bytes back all the same", "HELLO world", 5, 11, -1, true, old,
         outcome_unchanged_after_failure},
    };
    const auto buffers = std::make_unique<FileBuffers>();
    ASSERT_TRUE(make_room(buffers->window, window_size, 0));
    for (const Case& c : cases) {
        File file;
        file.bytes = c.now;
        file.writes_before_failure = c.writes_before_failure;
        file.flush_fails = c.flush_fails;
        const OldTail tail{0, old};
        EXPECT_EQ(put_back(file, tail, c.reached, c.expected, *buffers), c.outcome) << c.name;
        EXPECT_EQ(file.bytes, c.after) << c.name;
    }
}

// The whole write-back over the fake: a write that fails is put back, and bytes that another
// process appends while the file is written stay behind its new content or its old one.
TEST(WriteBack, PutsBackWhatFailsAndKeepsWhatOthersAppend) {
    const std::string old = "one two one";
    const std::string replaced = "1 two 1";
    const NewContent write_new = [&](Writer& writer) { return write_run(writer, replaced); };
    const auto buffers = std::make_unique<FileBuffers>();
    ASSERT_TRUE(make_room(buffers->window, window_size, 0));
    const OldTail tail{0, old};
    const auto append = [](std::string& bytes) { bytes += "+appended"; };

    File done;
    done.bytes = old;
    done.at_first_write = append;
    EXPECT_EQ(write_back(done, tail, replaced.size(), write_new, outcome_narrow_done, *buffers),
              outcome_unchanged_after_failure);
    // Appended bytes make the file longer than its new content: it is put back, with them.
    EXPECT_EQ(done.bytes, old + "+appended");

    File failing;
    failing.bytes = old;
    failing.writes_before_failure = 0;
    EXPECT_EQ(write_back(failing, tail, replaced.size(), write_new, outcome_narrow_done, *buffers),
              outcome_unchanged_after_failure);
    EXPECT_EQ(failing.bytes, old);
    EXPECT_EQ(file_error(failing), EIO);

    File plain;
    plain.bytes = old;
    EXPECT_EQ(write_back(plain, tail, replaced.size(), write_new, outcome_narrow_done, *buffers),
              outcome_narrow_done);
    EXPECT_EQ(plain.bytes, replaced);
}

} // namespace
