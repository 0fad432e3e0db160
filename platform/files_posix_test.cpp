/*
 * Drives the file layer against a real temporary directory and checks that three failures stay
 * distinguishable: a lock held elsewhere, a read that fails, and a name that does not exist. The
 * first two are read back through the open handle, the last from the OpenedFile, since its open
 * never succeeds.
 */
#include "platform/files.h"
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct FolderCloser {
    void operator()(Folder* folder) const { folder_close(folder); }
};
using FolderOwner = std::unique_ptr<Folder, FolderCloser>;

// The failing call's error stays with the file: a lock that another process holds is told from
// a read that the storage failed.
TEST(FileError, TellsALockFromAFailedRead) {
    char pattern[] = "/tmp/pellomarch_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    // Declared before the folder owners, so it is destroyed after them, and it also runs when an
    // ASSERT returns early.
    struct Remover {
        std::string root;
        ~Remover() { std::filesystem::remove_all(root); }
    } remover{root};
    const std::string path = root + "/f.txt";
    const int other = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::write(other, "old", 3), 3);
    // A flock belongs to the open file description, so a second open in this same process
    // conflicts as another process's would.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    FolderFailure failure{};
    const FolderOwner folder(folder_open(root, failure));
    ASSERT_TRUE(folder);
    OpenedFile locked{};
    bool out_of_handles = false;
    // The lock is advisory: opening still succeeds, and the conflict appears only when the file is
    // taken for writing.
    ASSERT_TRUE(file_open(*folder, "f.txt", path, false, locked, out_of_handles));
    EXPECT_FALSE(file_take_for_writing(*folder, "f.txt", false, false, locked, out_of_handles));
    EXPECT_FALSE(out_of_handles);
    EXPECT_EQ(file_error(*locked.handle), EWOULDBLOCK);
    EXPECT_EQ(locked.failure.fault, file_fault_locked);
    ::close(other);

    // Reading a process's memory where nothing is mapped fails as a failed read of storage does.
    const FolderOwner own(folder_open("/proc/self", failure));
    ASSERT_TRUE(own);
    OpenedFile memory{};
    ASSERT_TRUE(file_open(*own, "mem", "/proc/self/mem", false, memory, out_of_handles));
    char byte = 0;
    std::size_t got = 0;
    // Offset 0 is address 0 of this process, which is normally unmapped, so the read gives EIO
    // although the open succeeded.
    EXPECT_FALSE(file_read_at(*memory.handle, 0, &byte, 1, got));
    EXPECT_EQ(file_error(*memory.handle), EIO);
    EXPECT_EQ(file_failure(*memory.handle).fault, file_fault_other);
    EXPECT_EQ(file_failure(*memory.handle).reason, "input/output error");

    OpenedFile missing{};
    EXPECT_FALSE(
        file_open(*folder, "none.txt", root + "/none.txt", false, missing, out_of_handles));
    EXPECT_EQ(missing.failure.fault, file_fault_other);
    EXPECT_EQ(missing.failure.reason, "no such file or directory");
}

} // namespace
