// A preview end to end: it opens nothing for writing and takes no lock that others would notice,
// and each of its lines is the line a run would print.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PreviewTakesNothing : public TreeTest {
  protected:
    void TearDown() override {
        for (int file : held)
            ::close(file);
        TreeTest::TearDown();
    }

    int open_held(const std::string& name, int flags) {
        const int file = ::open(at(name).c_str(), flags);
        EXPECT_GE(file, 0) << name;
        held.push_back(file);
        return file;
    }

    std::vector<int> held;
};

volatile std::sig_atomic_t lease_breaks = 0;

extern "C" void count_lease_break(int) {
    lease_breaks = lease_breaks + 1;
}

TEST_F(PreviewTakesNothing, OpensNothingForWritingAndBreaksNoLease) {
    LINUX_ONLY();
    write("src/changed.c", "old");
    write("src/leased.c", "old");
    const int watcher = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, at("src").c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
    // A reader holding a lease is told (SIGIO) when another process opens the file for writing.
    struct sigaction counting {};
    struct sigaction before {};
    counting.sa_handler = count_lease_break;
    ASSERT_EQ(::sigaction(SIGIO, &counting, &before), 0);
    const int leased = open_held("src/leased.c", O_RDONLY);
    ASSERT_EQ(::fcntl(leased, F_SETLEASE, F_RDLCK), 0);
    const RunResult r = run({"src", "old", "new", "/n", "/d"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lease_breaks, 0);
    EXPECT_EQ(::fcntl(leased, F_GETLEASE), F_RDLCK);
    ::sigaction(SIGIO, &before, nullptr);
    alignas(inotify_event) char events[4096];
    EXPECT_LE(::read(watcher, events, sizeof events), 0) << "a file was opened for writing";
    ::close(watcher);
}

// Read-only files, files locked by another process, and a new content past the limit: a preview
// says what a run says, "would be" for "done".
TEST_F(PreviewTakesNothing, EachLineIsTheLineARunWouldPrint) {
    LINUX_ONLY();
    for (const char* name : {"plain.txt", "readonly.txt", "flock.txt", "record.txt", "ofd.txt"})
        write(name, "old");
    ASSERT_EQ(::chmod(at("readonly.txt").c_str(), 0444), 0); // read-only for root too
    ASSERT_EQ(::flock(open_held("flock.txt", O_RDONLY), LOCK_EX), 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(open_held("record.txt", O_RDWR), F_SETLK, &whole), 0);
    ASSERT_EQ(::fcntl(open_held("ofd.txt", O_RDWR), F_OFD_SETLK, &whole), 0);
    // 2^31 bytes of new content in wide mode, from a file of 16 MiB.
    std::string wide;
    for (int i = 0; i < (8 << 20); ++i)
        wide.append("a\0", 2);
    write("wide.txt", wide);
    const struct {
        std::vector<std::string> arguments;
    } cases[] = {{{"*.txt", "old", "new"}}, {{"wide.txt", "a", std::string(128, 'b'), "/u"}}};
    for (const auto& c : cases) {
        std::vector<std::string> previewed = c.arguments;
        previewed.push_back("/n");
        const RunResult preview = run(previewed);
        const RunResult real = run(c.arguments);
        std::string expected;
        for (const std::string& line : lines_of(real.out)) {
            std::string said = line;
            if (said.ends_with(" replacement done."))
                said.replace(said.size() - 5, 5, "would be done.");
            else if (said.ends_with(" replaced"))
                said.replace(said.size() - 8, 8, "would be replaced");
            expected += said + "\n";
        }
        std::vector<std::string> lines = lines_of(preview.out);
        std::vector<std::string> wanted = lines_of(expected);
        std::sort(lines.begin(), lines.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(lines, wanted) << c.arguments[0];
        EXPECT_EQ(preview.status, real.status) << c.arguments[0];
    }
    EXPECT_EQ(read("plain.txt"), "new"); // the run, after the preview
    EXPECT_EQ(read("readonly.txt"), "old");
}

} // namespace
