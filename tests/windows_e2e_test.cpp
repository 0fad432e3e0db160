// Paths that only the Windows program has: drive roots, a drive prefix, a drive that isn't there,
// "/" between folder names, and a folder loop that the query limit ends.
#include "harness.h"

#include <cstdlib>
#include <unistd.h>

namespace {

class WindowsPaths : public TreeTest {
  protected:
    // A file of its own in the root of Wine's C: drive, with a find text no other file holds.
    void SetUp() override {
        TreeTest::SetUp();
        if (!windows_target())
            return;
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_NE(prefix, nullptr) << "WINEPREFIX must name the Wine prefix";
        name = "pellomarch-" + std::to_string(::getpid()) + ".txt";
        drive_file = std::string(prefix) + "/drive_c/" + name;
        find = "find-" + std::to_string(::getpid());
        write_drive_file();
    }
    void TearDown() override {
        if (!drive_file.empty())
            std::remove(drive_file.c_str());
        TreeTest::TearDown();
    }
    void write_drive_file() {
        FILE* file = std::fopen(drive_file.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(("x " + find + " y").c_str(), file);
        std::fclose(file);
    }
    std::string drive_text() {
        FILE* file = std::fopen(drive_file.c_str(), "rb");
        char buffer[256] = {};
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        std::fclose(file);
        return std::string(buffer, got);
    }
    bool has_line(const RunResult& r, const std::string& line) {
        for (const std::string& l : lines_of(r.out))
            if (l == line)
                return true;
        return false;
    }

    std::string name, drive_file, find;
};

TEST_F(WindowsPaths, ADriveRootSelectsItsEntries) {
    WINDOWS_ONLY();
    for (const std::string drive : {"C:", "C:\\"}) {
        const RunResult r = run({drive, find, "done"});
        EXPECT_TRUE(has_line(r, "C:\\" + name + " ASCII replacement done.")) << drive << r.out;
        EXPECT_EQ(r.status, 1) << drive;
        EXPECT_EQ(drive_text(), "x done y");
        write_drive_file();
    }
}

TEST_F(WindowsPaths, ADrivePrefixNamesAFileInThatDrivesFolder) {
    WINDOWS_ONLY();
    const RunResult r = run({"C:" + name, find, "done"});
    EXPECT_EQ(r.out,
              "C:" + name + " ASCII replacement done.\r\n 0 folder, 1 files, 1 replaced\r\n");
    EXPECT_EQ(drive_text(), "x done y");
}

TEST_F(WindowsPaths, ADriveThatIsNotThereSelectsNothing) {
    WINDOWS_ONLY();
    EXPECT_EQ(run({"Q:", "old", "new"}).out, " 0 folder, 0 file, 0 replaced\r\n");
}

TEST_F(WindowsPaths, ForwardSlashesSeparateFoldersToo) {
    WINDOWS_ONLY();
    write("dir/a.txt", "old");
    const RunResult r = run({"dir/*.txt", "old", "new"});
    EXPECT_EQ(r.out, "dir/a.txt ASCII replacement done.\r\n 0 folder, 1 files, 1 replaced\r\n");
    EXPECT_EQ(read("dir/a.txt"), "new");
}

TEST_F(WindowsPaths, AFolderLinkIsNotEntered) {
    WINDOWS_ONLY();
    write("dir/a.txt", "old");
    ASSERT_EQ(::symlink(".", at("dir/loop").c_str()), 0);
    const RunResult r = run({"dir\\*.txt", "old", "old+", "/s"});
    EXPECT_EQ(r.out, "dir\\a.txt ASCII replacement done.\r\n 0 folder, 1 files, 1 replaced\r\n");
    EXPECT_EQ(read("dir/a.txt"), "old+");
}

} // namespace
