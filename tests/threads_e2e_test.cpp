// What a run writes and does is the same at every thread count: over random trees, runs with 1, 2
// and 16 threads give the same standard output and error, exit status and resulting tree (names,
// types, modes, bytes, link targets, which names share a file), byte for byte.
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using Entry = TreeEntry;

// Words for text: near misses of the find text "fox", but never the find text itself, between
// blanks and line ends, so that a text made of them holds no "fox".
const char* const plain_words[] = {"the", "quick", "brown", "fo", "ox", "f",    "x", "foo",
                                   "fxo", "lazy",  "dog",   "fo", "xo", "over", "o", "jumps"};

struct Generator : Dice {
    std::vector<Entry> entries;
    std::vector<std::string> folders;       // of the tree, t first
    std::vector<std::string> changing;      // files that hold the find text
    std::vector<std::string> regular_files; // every file made, in the tree and out of it
    int names = 0;

    // About `bytes` of text with the find text at about `per_mille` of its words (or the
    // replacement, which holds it), in lines of a few words.
    std::string text(std::size_t bytes, int per_mille) {
        std::string made;
        while (made.size() < bytes) {
            if (static_cast<int>(below(1000)) < per_mille)
                made += chance(70)   ? "fox"
                        : chance(40) ? "[fox]"
                        : chance(50) ? "foxfox"
                                     : "a_fox1"; // no word of its own

            else
                made += plain_words[below(std::size(plain_words))];
            made += chance(12) ? "\n" : " ";
        }
        return made;
    }

    // The same, for a large text: pieces of text put together at random.
    std::string large_text(std::size_t bytes, int per_mille) {
        std::vector<std::string> pieces;
        for (int i = 0; i < 16; ++i)
            pieces.push_back(text(4096, per_mille));
        std::string made;
        made.reserve(bytes + 8192);
        while (made.size() < bytes)
            made += any(pieces);
        return made;
    }

    // One line of about `bytes` with the find text once.
    std::string long_line(std::size_t bytes) {
        std::string line = large_text(bytes, 0);
        std::replace(line.begin(), line.end(), '\n', ' ');
        line.insert(below(line.size()), " fox ");
        return line;
    }

    // A name not yet used, some of them with characters a diff's result line quotes.
    std::string name(const char* extension) {
        static const char* const stems[] = {"notes", "data",   "a b",         "quote\"d",
                                            "x",     "readme", "caf\xc3\xa9", "tab\tbed"};
        return std::string(stems[below(std::size(stems))]) + "_" + std::to_string(names++) +
               extension;
    }

    void add(Entry::Kind kind, const std::string& path, const std::string& bytes,
             mode_t mode = 0644) {
        entries.push_back({kind, path, bytes, mode});
        if (kind == Entry::folder && path.starts_with("t"))
            folders.push_back(path);
        if (kind == Entry::file)
            regular_files.push_back(path);
    }

    void file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
        add(Entry::file, path, bytes, mode);
        if (bytes.find("fox") != std::string::npos)
            changing.push_back(path);
    }

    // UTF-16 little endian, with or without a byte order mark.
    static std::string wide(const std::string& narrow, bool mark) {
        std::string bytes = mark ? "\xff\xfe" : "";
        for (const char c : narrow)
            bytes += std::string{c, '\0'};
        return bytes;
    }

    // A relative link target from the folder of `link` to `target`.
    static std::string relative(const std::string& target, const std::string& link) {
        return std::filesystem::path(target)
            .lexically_relative(std::filesystem::path(link).parent_path())
            .string();
    }

    void make(std::uint64_t seed) {
        random.seed(seed);
        // Out of the tree: what links in it point at.
        add(Entry::folder, "out", "");
        add(Entry::folder, "out/sub", "");
        file("out/target.txt", text(200, 100));
        file("out/sub/inner.txt", text(300, 100));
        add(Entry::folder, "t", "");
        for (int i = 0, count = 6 + static_cast<int>(below(5)); i < count; ++i)
            add(Entry::folder, any(folders) + "/" + name(""), "");
        // A folder others may write (its files are opened with care), a hidden one, version
        // control's and one the exclusions name.
        const std::string shared = any(folders) + "/shared";
        add(Entry::folder, shared, "", 0777);
        for (const char* special : {"/.hidden", "/.git", "/skipme"}) {
            const std::string folder = any(folders) + special;
            entries.push_back({Entry::folder, folder, "", 0755}); // no place for later entries
            file(folder + "/inside.txt", text(100, 100));
        }
        // At the top, so among the first in walk order, with a diff too large to be kept: files
        // after it finish ahead of it, up to the run-ahead's limits, which the diffs of lines of a
        // few hundred KiB reach in a preview.
        file("t/big_dense.txt",
             large_text((256 << 10) + below(128 << 10), 150) + long_line(400 << 10));
        for (int i = 0; i < 3; ++i)
            file(any(folders) + "/" + name(".txt"), large_text((64 << 10) + below(64 << 10), 60));
        for (int i = 0; i < 6; ++i)
            file(any(folders) + "/" + name(".txt"), long_line((384 << 10) + below(128 << 10)));
        // Found only past the first window; and one that doesn't change.
        file(any(folders) + "/" + name(".txt"), large_text(3 << 20, 0) + "\nlast fox\n");
        file(any(folders) + "/" + name(".txt"), large_text(3 << 20, 0));
        for (int i = 0, count = 300 + static_cast<int>(below(60)); i < count; ++i) {
            const std::string folder = i < 8 ? shared : any(folders);
            const char* extension = chance(15) ? ".log" : chance(10) ? "" : ".txt";
            const std::string path = folder + "/" + name(extension);
            const int kind = static_cast<int>(below(100));
            if (kind < 35)
                file(path, text(below(2000), 0));
            else if (kind < 70)
                file(path, text(1 + below(3000), 20 + static_cast<int>(below(200))));
            else if (kind < 76)
                file(path, "");
            else if (kind < 80)
                file(path, chance(50) ? "fox" : "[fox]");
            else if (kind < 85)
                file(path, text(below(500), chance(50) ? 100 : 0), 0444);
            else if (kind < 93)
                file(path, wide(text(below(1000), chance(70) ? 100 : 0), chance(50)));
            else if (kind < 95)
                file(path, wide(text(below(500), 100), false) + "\x01"); // an odd last byte
            else if (kind < 97)
                file(path, text(below(400), 100) + std::string(1, '\0') + "fox"); // binary
            else if (kind < 98)
                file(path, "\xff\xfe" + text(below(400), 100)); // a UTF-16 mark before bytes
            else if (kind < 99)
                file(path, wide(text(below(400), 100), chance(50)) + std::string(2, '\0'));
            else // binary only past the search's first window
                file(path, large_text(300 << 10, 5) + std::string(1, '\0'));
        }
        // Second and third names: in another folder and in the same one, of changing files, of
        // a file out of the tree, and of any file.
        for (int i = 0; i < 10; ++i) {
            const std::string& first = any(changing);
            const std::string folder =
                chance(50) ? std::filesystem::path(first).parent_path().string() : any(folders);
            add(Entry::hard_link, folder + "/" + name(".txt"), first);
            if (i == 0)
                add(Entry::hard_link, any(folders) + "/" + name(".txt"), first);
        }
        add(Entry::hard_link, any(folders) + "/" + name(".txt"), "out/target.txt");
        add(Entry::hard_link, any(folders) + "/" + name(".txt"), any(regular_files));
        // Symbolic links to files and folders, in the tree and out of it, and to nothing.
        for (int i = 0; i < 8; ++i) {
            const std::string link = any(folders) + "/" + name(i % 2 == 0 ? ".txt" : "");
            const std::string target = i < 3    ? any(changing)
                                       : i < 5  ? any(folders)
                                       : i == 5 ? "out/target.txt"
                                       : i == 6 ? "out"
                                                : "t/nowhere.txt";
            add(Entry::symbolic_link, link, relative(target, link));
        }
        // FIFOs, never to be opened: a run that opened one would wait for a writer.
        add(Entry::fifo, any(folders) + "/" + name(".txt"), "");
        add(Entry::fifo, shared + "/" + name(".txt"), "");
        add(Entry::fifo, any(folders) + "/" + name(""), "");
        // A name at every level, for a path that names it: at the top a link to a later one.
        std::vector<std::string> same;
        for (const std::string& folder : folders)
            if (folder != "t" && (same.empty() || chance(60))) {
                same.push_back(folder + "/same.txt");
                file(same.back(), text(100 + below(400), 100));
            }
        add(Entry::symbolic_link, "t/same.txt", relative(any(same), "t/same.txt"));
    }
};

// A run's path and switches, with "fox" and "[fox]", and what its one-thread run must show, so
// that the trees hold what they are meant to.
struct Mode {
    const char* name;
    const char* path;
    std::vector<std::string> switches;
    std::vector<std::string> shown;
    bool reading_ahead = false;      // files read as when they come from the disk
    bool error_with_output = false;  // standard error's lines stand among the result lines
    const char* gitignore = nullptr; // the text of t/.gitignore, where the run has one
    bool listed = false; // the path is a list of every entry but the folders, some twice
};

void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

const std::vector<std::string> common_lines = {
    " Same file as an earlier path, skipped.", " Link not followed.",
    " File skipped, may not be a text file.", " Nothing to do."};

std::vector<std::string> with_common(std::vector<std::string> lines) {
    lines.insert(lines.end(), common_lines.begin(), common_lines.end());
    return lines;
}

const Mode modes[] = {
    {"Run", "t", {"/s"}, with_common({" ASCII replacement done."})},
    {"Preview", "t", {"/s", "-n"}, with_common({" ASCII replacement would be done."})},
    {"Diff",
     "t",
     {"/s", "-d"},
     with_common({" ASCII replacement done.", "\n+++ t/big_dense.txt\n"})},
    {"PreviewDiff",
     "t",
     {"/s", "-n", "-d"},
     with_common({" ASCII replacement would be done.", "\n+++ t/big_dense.txt\n"})},
    {"Wide", "t", {"/u", "/s"}, with_common({" UNICODE replacement done."})},
    {"Exclusions",
     "t",
     {"/s", "--exclude=*.log", "--exclude=skip*/"},
     with_common({" ASCII replacement done."})},
    {"Text", "t", {"/s", "-a"}, with_common({" ASCII replacement done."})},
    {"WordsDiff",
     "t",
     {"/s", "-w", "-d"},
     with_common({" ASCII replacement done.", "\n+++ t/big_dense.txt\n"})},
    {"WideWords", "t", {"/u", "/s", "-w"}, with_common({" UNICODE replacement done."})},
    {"ReadingAhead", "t", {"/s"}, with_common({" ASCII replacement done."}), true},
    // Each skipped file's reason right behind its line, in walk order.
    {"Verbose",
     "t",
     {"/s", "-v"},
     with_common({" ASCII replacement done.", "\npellomarch: skipped 't/"}),
     false,
     true},
    {"Quiet", "t", {"/s", "-q"}, {" ASCII replacement done."}},
    {"Gitignore",
     "t",
     {"/s", "--gitignore"},
     with_common({" ASCII replacement done."}),
     false,
     false,
     "*.log\n/data_*/\nreadme_*\n!readme_1*\n**/skip*/**\nnotes_*/*.txt\n"},
    {"FilesFrom",
     "list",
     {},
     with_common({" ASCII replacement done."}),
     false,
     false,
     nullptr,
     true},
    // The link the path names is followed, and its file is met again later.
    {"NamedLink",
     "t/same.txt",
     {"/s"},
     {"t/same.txt ASCII replacement done.", " Same file as an earlier path, skipped."}},
};

const std::uint64_t seeds[] = {1, 2026, 77777};

// What a run gave: its output, and the tree after it.
struct Outcome {
    RunResult result;
    std::string tree;
};

// Where two texts first differ, with the bytes around it in each, and the entry of the tree's
// description it falls in.
std::string first_difference(const std::string& expected, const std::string& got) {
    const auto at = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.end(), got.begin(), got.end()).first -
        expected.begin());
    const auto around = [at](const std::string& text) {
        const std::size_t from = at < 150 ? 0 : at - 150;
        const std::size_t entry = text.rfind("\n=== ", at);
        const std::string header = entry == std::string::npos
                                       ? ""
                                       : text.substr(entry + 1, text.find('\n', entry + 1) - entry);
        return header + testing::PrintToString(text.substr(from, 300));
    };
    return "at byte " + std::to_string(at) + "\n  one thread: " + around(expected) +
           "\n  this run:   " + around(got);
}

class Threads : public TreeTest, public testing::WithParamInterface<Mode> {
  protected:
    void make_tree(const std::vector<Entry>& entries) {
        for (const char* top : {"t", "out"})
            std::filesystem::remove_all(at(top));
        make_entries(entries);
    }

    std::map<std::string, ino_t> inodes() const {
        std::map<std::string, ino_t> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            struct stat facts {};
            if (::lstat(entry.path().c_str(), &facts) == 0 && S_ISREG(facts.st_mode))
                found[entry.path().string().substr(root.size() + 1)] = facts.st_ino;
        }
        return found;
    }

    Outcome run_on(const std::vector<Entry>& entries, const std::vector<std::string>& threads) {
        const Mode& mode = GetParam();
        make_tree(entries);
        if (mode.gitignore != nullptr)
            write("t/.gitignore", mode.gitignore);
        if (mode.listed) {
            std::string list;
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].kind != Entry::folder)
                    list += entries[i].path + "\n" + (i % 5 == 0 ? entries[i].path + "\n" : "");
            write("list", list);
        }
        const std::map<std::string, ino_t> before = inodes();
        std::vector<std::string> arguments = {mode.path, "fox", "[fox]"};
        if (mode.listed)
            arguments = {"--files-from=list", "fox", "[fox]"};
        arguments.insert(arguments.end(), mode.switches.begin(), mode.switches.end());
        arguments.insert(arguments.end(), threads.begin(), threads.end());
        RunOptions options =
            mode.reading_ahead ? with_fault_shim({"PELLOMARCH_FAULT_UNCACHED=1"}) : RunOptions{};
        options.error_with_output = mode.error_with_output;
        Outcome outcome;
        outcome.result = run(arguments, options);
        outcome.tree = describe_tree(before);
        return outcome;
    }
};

TEST_P(Threads, TheSameAtEveryThreadCount) {
    LINUX_ONLY(); // hard links, FIFOs and "-j" are tested here, on Linux
    if (std::getenv("PELLOMARCH_TEST_THREADS") != nullptr)
        GTEST_SKIP() << "sets its own thread counts";
    const Mode& mode = GetParam();
    for (const std::uint64_t seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + mode.name);
        Generator generator;
        generator.make(seed);
        const Outcome one = run_on(generator.entries, {"--threads=1"});
        for (const std::string& shown : mode.shown)
            EXPECT_NE(one.result.out.find(shown), std::string::npos) << shown;
        // Standard error holds only the notes on the files skipped and searched as bytes.
        std::istringstream err(one.result.err);
        for (std::string line; std::getline(err, line);)
            EXPECT_TRUE(line.find(" skipped: ") != std::string::npos ||
                        line.find(" UTF-16 byte-order mark ") != std::string::npos)
                << line;
        // Twice with 16: a race shows in one run of several.
        for (const std::vector<std::string>& threads :
             std::vector<std::vector<std::string>>{{"-j", "2"}, {"-j16"}, {"-j16"}}) {
            SCOPED_TRACE(testing::PrintToString(threads));
            const Outcome other = run_on(generator.entries, threads);
            EXPECT_EQ(other.result.status, one.result.status);
            EXPECT_TRUE(other.result.out == one.result.out)
                << "standard output " << first_difference(one.result.out, other.result.out);
            EXPECT_TRUE(other.result.err == one.result.err)
                << "standard error " << first_difference(one.result.err, other.result.err);
            EXPECT_TRUE(other.tree == one.tree)
                << "the tree " << first_difference(one.tree, other.tree);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Threads, testing::ValuesIn(modes),
                         [](const testing::TestParamInfo<Mode>& test) { return test.param.name; });

class ThreadMemory : public TreeTest {};

// Threads cost memory only where they work: 1,024 threads asked for over a tree of small files,
// which more threads would not make go faster, take no more than twice the memory of 16.
TEST_F(ThreadMemory, ThreadsAskedForStartOnlyForWork) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime keeps memory of its own for each thread";
#endif
    if (std::getenv("PELLOMARCH_TEST_THREADS") != nullptr)
        GTEST_SKIP() << "sets its own thread counts";
    for (int i = 0; i < 2000; ++i)
        write("t/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
              "a line, and old\n");
    const RunResult sixteen = run({"t", "old", "new", "/s", "/n", "--threads=16"});
    const RunResult many = run({"t", "old", "new", "/s", "/n", "--threads=1024"});
    EXPECT_EQ(many.out, sixteen.out);
    EXPECT_EQ(many.status, sixteen.status);
    EXPECT_LE(many.peak_kib, 2 * sixteen.peak_kib)
        << many.peak_kib << " KiB against " << sixteen.peak_kib << " KiB";
}

// Loop images of 300 MiB of each kind of file system, mounted at "disk".
class Disks : public TreeTest {
  protected:
    // Makes an image of `kind` ("btrfs", "xfs" with reflinks, "ext4") and mounts it; false where
    // that can't be done here (not root, no mkfs, no loop devices).
    bool make_disk(const std::string& kind) {
        if (::geteuid() != 0 ||
            std::system(("command -v mkfs." + kind + " >/dev/null").c_str()) != 0)
            return false;
        const std::string options = kind == "xfs"    ? "-q -f -m reflink=1"
                                    : kind == "ext4" ? "-q -F"
                                                     : "-q -f";
        std::filesystem::resize_file(image(), 0);
        std::filesystem::resize_file(image(), 300 << 20);
        return std::system(("mkfs." + kind + " " + options + " '" + image() + "' >/dev/null 2>&1")
                               .c_str()) == 0 &&
               mount_disk();
    }
    bool mount_disk() {
        folder("disk");
        if (std::system(
                ("mount -o loop '" + image() + "' '" + at("disk") + "' 2>/dev/null").c_str()) != 0)
            return false;
        mounts.push_back(at("disk"));
        return true;
    }
    void unmount_disk() {
        ::umount2(at("disk").c_str(), 0);
        mounts.pop_back();
    }
    std::string image() {
        if (!std::filesystem::exists(at("disk.img")))
            write("disk.img", "");
        return at("disk.img");
    }
    // Copies an image with its holes, which hold most of it.
    static void copy_sparse(const std::string& from, const std::string& to) {
        ASSERT_EQ(std::system(("cp --sparse=always '" + from + "' '" + to + "'").c_str()), 0);
    }
    // The free bytes of the disk.
    std::uint64_t free_bytes() {
        struct statvfs disk {};
        ::statvfs(at("disk").c_str(), &disk);
        return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    }
};

// The files of the nearly full disks: lines that grow from 54 to 112 bytes.
const std::string old_line = std::string(50, 'x') + "FOO\n";
const std::string new_line = std::string(50, 'x') + "F" + std::string(60, 'O') + "\n";

// What a file holds: "old" or "new" wholly, else "torn".
std::string state_of(const std::string& bytes) {
    const auto all = [&](const std::string& line) {
        if (bytes.size() % line.size() != 0)
            return false;
        for (std::size_t at = 0; at < bytes.size(); at += line.size())
            if (bytes.compare(at, line.size(), line) != 0)
                return false;
        return true;
    };
    return all(old_line) ? "old" : all(new_line) ? "new" : "torn";
}

// A disk nearly full, where the files' growth would take more than its free space: eight files
// fill 55% of it, and each doubles. Whatever the thread count, the same files are rewritten and
// the same are refused before any byte changes, as with one thread; none is left torn. On btrfs,
// overwriting takes new space; on XFS the files share their extents with reflinked copies, so an
// overwrite takes new blocks too; on ext4 the growth is reserved. Each run starts from a copy of
// one image, so that each lists the files in the same order.
TEST_F(Disks, ANearlyFullDiskRefusesTheSameFilesAtEveryThreadCount) {
    LINUX_ONLY();
    if (std::getenv("PELLOMARCH_TEST_THREADS") != nullptr)
        GTEST_SKIP() << "sets its own thread counts";
    int tested = 0;
    for (const std::string kind : {"btrfs", "xfs", "ext4"}) {
        SCOPED_TRACE(kind);
        if (!make_disk(kind))
            continue;
        ++tested;
        const std::uint64_t each = free_bytes() * 55 / 100 / 8 / old_line.size();
        std::string content;
        for (std::uint64_t i = 0; i < each; ++i)
            content += old_line;
        for (int i = 0; i < 8; ++i)
            write("disk/f" + std::to_string(i) + ".txt", content);
        if (kind == "xfs") {
            folder("disk/kept");
            for (int i = 0; i < 8; ++i) {
                const std::string name = "f" + std::to_string(i) + ".txt";
                const int from = ::open(at("disk/" + name).c_str(), O_RDONLY);
                const int copy = ::open(at("disk/kept/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
                ASSERT_EQ(::ioctl(copy, FICLONE, from), 0) << "no reflink";
                ::close(from);
                ::close(copy);
            }
        }
        unmount_disk();
        copy_sparse(image(), at("template.img"));
        const auto run_at = [&](const std::vector<std::string>& threads) {
            copy_sparse(at("template.img"), image());
            EXPECT_TRUE(mount_disk());
            std::vector<std::string> arguments{"disk/*.txt", "FOO", "F" + std::string(60, 'O')};
            arguments.insert(arguments.end(), threads.begin(), threads.end());
            RunResult result = run(arguments);
            for (int i = 0; i < 8; ++i)
                result.out += "\n" + state_of(read("disk/f" + std::to_string(i) + ".txt"));
            unmount_disk();
            return result;
        };
        const RunResult one = run_at({"-j1"});
        // The disk takes some of the files, and not all.
        EXPECT_NE(one.out.find(" ASCII replacement done."), std::string::npos) << one.out;
        EXPECT_NE(one.out.find(" Replacement failed, file left unchanged."), std::string::npos)
            << one.out;
        EXPECT_EQ(one.out.find("torn"), std::string::npos) << one.out;
        for (const std::vector<std::string>& threads :
             std::vector<std::vector<std::string>>{{"-j2"}, {"-j8"}, {}, {"-j8"}, {}}) {
            SCOPED_TRACE(testing::PrintToString(threads));
            const RunResult other = run_at(threads);
            EXPECT_EQ(other.out, one.out);
            EXPECT_EQ(other.err, one.err);
            EXPECT_EQ(other.status, one.status);
        }
    }
    if (tested == 0)
        GTEST_SKIP() << "no loop image could be made and mounted here (needs root)";
}

// A copy-on-write disk with room for all: the threads' write-backs share its free space without
// waiting for each other, several at once.
TEST_F(Disks, WriteBacksThatFitTakeTheFreeSpaceTogether) {
    LINUX_ONLY();
    if (std::getenv("PELLOMARCH_TEST_THREADS") != nullptr)
        GTEST_SKIP() << "sets its own thread counts";
    if (!make_disk("btrfs"))
        GTEST_SKIP() << "no btrfs image could be made and mounted here (needs root)";
    std::string content;
    for (int i = 0; i < 40000; ++i)
        content += old_line; // 2 MiB, to become 4
    for (int i = 0; i < 8; ++i)
        write("disk/f" + std::to_string(i) + ".txt", content);
    const RunResult r = run({"disk", "FOO", "F" + std::string(60, 'O'), "-j8"},
                            with_fault_shim({"PELLOMARCH_FAULT_IN_FLIGHT=" + at("in_flight"),
                                             "PELLOMARCH_FAULT_WRITE_WAIT=20"}));
    EXPECT_EQ(lines_of(r.out).back(), " 2 folders, 8 files, 8 replaced");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(state_of(read("disk/f" + std::to_string(i) + ".txt")), "new") << i;
    const std::vector<std::string> most = lines_of(read("in_flight"));
    ASSERT_FALSE(most.empty());
    EXPECT_GE(std::stoi(most.back()), 3);
}

} // namespace
