// The Win32 file and folder services, with the walk and the rewrite over them, on the file system
// of tests/fake_windows.cpp: what Wine can't show, since its files all have 64-bit IDs that are
// never 0, it lists no named pipes, and a folder can't be renamed at a chosen moment of a walk.
#include "output/channels.h"
#include "platform/folders.h"
#include "replace/file_buffers.h"
#include "replace/rewrite.h"
#include "select/walk.h"
#include "tests/fake_console.h"
#include "tests/fake_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

class Win32Walk : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_windows_reset();
        fake_console().out.clear();
        fake_console().err.clear();
        state.settings.find_text = "old";
        state.settings.replace_text = "new";
    }
    // The result lines of a walk.
    std::vector<std::string> walk(const std::string& folder, const std::string& pattern,
                                  bool recurse) {
        fake_console().out.clear();
        FolderFailure failure;
        const std::shared_ptr<Folder> top(folder_open(folder, failure), FolderCloser{});
        FilesMet files;
        walk_folder(state, files, top, folder, pattern, recurse);
        stdout_flush();
        std::vector<std::string> lines;
        const std::string& out = fake_console().out;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find("\r\n", at);
            lines.push_back(out.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }
    RunState state;
};

using Lines = std::vector<std::string>;

FakeEntry text(const std::string& content) {
    FakeEntry entry;
    entry.content = content;
    return entry;
}

// On ReFS two files may share the low 64 bits of their 128-bit IDs, which are all that the file
// index holds.
TEST_F(Win32Walk, FilesAreToldApartByTheir128BitIds) {
    FakeEntry first = text("old");
    first.given_id = true;
    first.index = first.id_low = 7;
    first.id_high = 1;
    first.links = 2;
    FakeEntry second = first;
    second.id_high = 2;
    fake_add_file("C:\\t\\a.txt", first);
    fake_add_file("C:\\t\\b.txt", second);
    fake_add_link("C:\\t\\c.txt", "C:\\t\\a.txt");
    EXPECT_EQ(walk("C:\\t\\", "*.txt", false),
              (Lines{"C:\\t\\a.txt ASCII replacement done.", "C:\\t\\b.txt ASCII replacement done.",
                     "C:\\t\\c.txt Same file as an earlier path, skipped."}));
    EXPECT_EQ(fake_content("C:\\t\\b.txt"), "new");
    // Where FileIdInfo isn't answered, the file index stands for the ID.
    FakeEntry indexed = text("old");
    indexed.has_id_info = false;
    fake_add_file("C:\\u\\a.txt", indexed);
    fake_add_link("C:\\u\\b.txt", "C:\\u\\a.txt");
    EXPECT_EQ(walk("C:\\u\\", "*.txt", false),
              (Lines{"C:\\u\\a.txt ASCII replacement done.",
                     "C:\\u\\b.txt Same file as an earlier path, skipped."}));
}

// Some network servers report the ID 0 for every file and folder: no two are taken for one.
TEST_F(Win32Walk, AnIdOfZeroIsNoIdentity) {
    FakeEntry unknown;
    unknown.given_id = true;
    for (const char* folder :
         {"\\\\srv\\share\\top", "\\\\srv\\share\\top\\sub1", "\\\\srv\\share\\top\\sub2"})
        fake_add_folder(folder, unknown);
    unknown.content = "old";
    unknown.links = 2; // as far as the server says
    for (const char* file :
         {"\\\\srv\\share\\top\\p.txt", "\\\\srv\\share\\top\\q.txt",
          "\\\\srv\\share\\top\\sub1\\x.txt", "\\\\srv\\share\\top\\sub2\\y.txt"})
        fake_add_file(file, unknown);
    EXPECT_EQ(walk("\\\\srv\\share\\top\\", "*.txt", true),
              (Lines{"\\\\srv\\share\\top\\p.txt ASCII replacement done.",
                     "\\\\srv\\share\\top\\q.txt ASCII replacement done.",
                     "\\\\srv\\share\\top\\sub1\\x.txt ASCII replacement done.",
                     "\\\\srv\\share\\top\\sub2\\y.txt ASCII replacement done."}));
    EXPECT_EQ(state.tallies.replaced_count, 4);
    // And so where the identity is asked before the file is opened, as the threads of a run ask
    // it: the file opened has no identity either, and is rewritten.
    fake_add_file("\\\\srv\\share\\top\\r.txt", unknown);
    FolderFailure failure;
    const std::shared_ptr<Folder> top(folder_open("\\\\srv\\share\\top\\", failure),
                                      FolderCloser{});
    ASSERT_TRUE(top);
    FileBuffers buffers;
    FilesMet files;
    const FileReport report = rewrite_one(
        state, files, *top, "r.txt", 0, "\\\\srv\\share\\top\\r.txt", false, false, buffers, true,
        [&](const FileIdentity& identity, std::uint32_t links, bool follow) {
            return met_before(files, identity, links, follow);
        });
    EXPECT_EQ(report.outcome, outcome_narrow_done);
    EXPECT_EQ(fake_content("\\\\srv\\share\\top\\r.txt"), "new");
}

// While a folder is walked, another program can't rename it and put a junction in its place: its
// files are only ever those listed in it.
TEST_F(Win32Walk, AFolderCannotBeSwappedWhileItIsWalked) {
    fake_add_file("C:\\t\\sub\\a.txt", text("old"));
    fake_add_file("C:\\t\\sub\\b.txt", text("old"));
    fake_add_file("C:\\outside\\b.txt", text("old"));
    bool renamed_sub = false;
    bool renamed_top = false;
    fake_on_open([&](const std::string& path) {
        if (path != "C:\\t\\sub\\a.txt")
            return;
        renamed_sub = fake_rename("C:\\t\\sub", "C:\\t\\moved");
        if (renamed_sub)
            fake_add_junction("C:\\t\\sub", "C:\\outside");
        renamed_top = fake_rename("C:\\t", "C:\\elsewhere");
    });
    EXPECT_EQ(walk("C:\\t\\", "*.txt", true), (Lines{"C:\\t\\sub\\a.txt ASCII replacement done.",
                                                     "C:\\t\\sub\\b.txt ASCII replacement done."}));
    EXPECT_FALSE(renamed_sub);
    EXPECT_FALSE(renamed_top);
    EXPECT_EQ(fake_content("C:\\outside\\b.txt"), "old");
    // Once the walk is over, the folders are free again.
    EXPECT_TRUE(fake_rename("C:\\t\\sub", "C:\\t\\moved"));
}

// A named pipe is opened by its path alone (connecting to its server, before its type is known):
// nothing but a disk path is listed or opened, and no entry that the listing calls a device.
TEST_F(Win32Walk, OnlyWhatCanBeADiskFileIsOpened) {
    FakeEntry pipe = text("old");
    pipe.pipe = true;
    fake_add_file("\\\\.\\pipe\\server", pipe);
    fake_add_file("\\\\srv\\pipe\\remote", pipe);
    for (const char* folder : {"\\\\.\\pipe\\", "\\\\?\\pipe\\", "\\\\srv\\pipe\\"})
        EXPECT_EQ(walk(folder, "*", true), Lines{}) << folder;
    for (const std::string& asked : fake_paths_asked())
        EXPECT_EQ(asked.find("pipe"), std::string::npos) << asked;
    FakeEntry device = text("old");
    device.attributes = FILE_ATTRIBUTE_DEVICE;
    fake_add_file("C:\\d\\dev", device);
    fake_add_file("C:\\d\\a.txt", text("old"));
    EXPECT_EQ(walk("\\\\?\\C:\\d\\", "*", false),
              (Lines{"\\\\?\\C:\\d\\a.txt ASCII replacement done.",
                     "\\\\?\\C:\\d\\dev File skipped, may not be a text file."}));
    for (const std::string& asked : fake_paths_asked())
        EXPECT_NE(asked, "\\\\?\\C:\\d\\dev");
    EXPECT_EQ(fake_content("C:\\d\\dev"), "old");
}

} // namespace
