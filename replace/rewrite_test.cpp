#include "replace/rewrite.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(RewriteFile, AFileThatVanishedIsSkippedAndNotCreatedAgain) {
    const std::filesystem::path gone =
        std::filesystem::temp_directory_path() / "pellomarch_vanished_file.txt";
    std::filesystem::remove(gone);
    RunState state;
    state.find_text = "old";
    state.replace_text = "new";
    testing::internal::CaptureStdout();
    rewrite_file(state, gone.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              gone.string() + " File skipped, may not be a text file.\n");
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(state.replaced_count, 0);
}

TEST(OutcomeMessage, NamesEveryOutcome) {
    EXPECT_EQ(outcome_message(0), " Nothing to do.");
    EXPECT_EQ(outcome_message(1), " ASCII replacement done.");
    EXPECT_EQ(outcome_message(2), " UNICODE replacement done.");
    EXPECT_EQ(outcome_message(3), " File skipped, may not be a text file.");
    EXPECT_EQ(outcome_message(4), " Replacement failed, file left unchanged.");
    EXPECT_EQ(outcome_message(5), " Replacement failed, file may be damaged.");
    EXPECT_EQ(outcome_message(8), " ASCII replacement would be done.");
    EXPECT_EQ(outcome_message(9), " UNICODE replacement would be done.");
    EXPECT_EQ(outcome_message(-1), " Nothing to do.");
}

} // namespace
