/*
 * Checks how a rewrite reports its result: a path missing from an opened folder is reported as
 * skipped and stays missing, and each outcome number gets its fixed message.
 */
#include "replace/rewrite.h"

#include "output/channels.h"
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

// A folder of its own for each test, made by mkdtemp and removed with what it holds.
class RewriteFile : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it picks over the six X's, so this has to be a writable array.
        char pattern[] = "/tmp/pellomarch_rewrite_XXXXXX";
        // A fatal failure in SetUp keeps the test body from running with an empty `folder`.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder;
};

TEST_F(RewriteFile, AFileThatVanishedIsSkippedAndNotCreatedAgain) {
    // Only the path is built, so the file is already missing when rewrite_file gets its name.
    const std::filesystem::path gone = folder / "vanished.txt";
    RunState state;
    state.settings.find_text = "old";
    state.settings.replace_text = "new";
    FolderFailure failure;
    const FolderOwner opened(folder_open(folder.string() + "/", failure));
    // `*opened` is dereferenced below, so the test must stop here if the folder did not open.
    ASSERT_TRUE(opened);
    testing::internal::CaptureStdout();
    FilesMet files;
    rewrite_file(state, files, *opened, gone.filename().string(), 0, gone.string(), false, false);
    // Flushed before the capture is read, so that output still buffered is part of the comparison.
    stdout_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              gone.string() + " File skipped, may not be a text file.\n");
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(state.tallies.replaced_count, 0);
}

TEST(OutcomeMessage, NamesEveryOutcome) {
    EXPECT_EQ(outcome_message(0), " Nothing to do.");
    EXPECT_EQ(outcome_message(1), " ASCII replacement done.");
    EXPECT_EQ(outcome_message(2), " UNICODE replacement done.");
    EXPECT_EQ(outcome_message(3), " File skipped, may not be a text file.");
    EXPECT_EQ(outcome_message(4), " Replacement failed, file left unchanged.");
    EXPECT_EQ(outcome_message(5), " Replacement failed, file may be damaged.");
    EXPECT_EQ(outcome_message(6), " Link not followed.");
    EXPECT_EQ(outcome_message(7), " Same file as an earlier path, skipped.");
    EXPECT_EQ(outcome_message(8), " ASCII replacement would be done.");
    EXPECT_EQ(outcome_message(9), " UNICODE replacement would be done.");
    // A number outside the outcomes falls back to the text of 0.
    EXPECT_EQ(outcome_message(-1), " Nothing to do.");
}

TEST(OutcomeMessage, EveryOutcomeHasItsOwnMessage) {
    std::set<std::string> messages;
    // `insert` gives false for a text already in the set, so a failure prints the later of two
    // outcomes that share one. An outcome added past the upper bound is not covered until the
    // bound moves.
    for (std::int32_t outcome = outcome_nothing_to_do; outcome <= outcome_wide_would_be_done;
         ++outcome)
        EXPECT_TRUE(messages.insert(outcome_message(outcome)).second) << outcome;
}

} // namespace
